// Names and numbers as a user types them: an experiment name typed with its ".EXP", names
// whose reflection files would be another experiment's, file names too long for what keeps
// them, and numbers that are not finite.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

std::vector<std::string> env(const ScratchDir& dir) {
  return {"DISPLAY=", "kvel=" + sourcedir() + "/tests/fixtures/kvel", "TMPDIR=" + dir.path()};
}

// The refusal of the name TYPED (the experiment NAME) whose files would be those of the
// experiment file OWNER: the typed name is the one refused, the owner is named as the
// experiment whose files it would take.
std::string owned(const std::string& typed, const std::string& name, const std::string& stem, const std::string& owner) {
  return " *** ERROR - The name " + typed + " is refused: its experiment file " + name +
         ".EXP would write its reflection files and plots (" + stem + "S<hh>, " + stem +
         "PS, ...) over those of the experiment " + owner.substr(0, owner.size() - 4) + " (" + owner + ")";
}

// The example experiment packed by HKLPACK; returns the bytes of its first reflection file.
std::string packed(const ScratchDir& dir) {
  copyexamples();
  RunResult r = run(program("HKLPACK"), {"HKLDEMO"}, "", env(dir));
  EXPECT_EQ(r.status, 0) << r.out;
  return readfile("HKLDEMO.S01");
}

// "hkldemo.exp" typed at the name prompt opens HKLDEMO.EXP, as the command line's name does.
TEST(TypedNames, ExtensionTypedWithTheNameIsDropped) {
  ScratchDir dir("tn");
  const std::string s01 = packed(dir);
  const std::string exp = readfile("HKLDEMO.EXP");
  // The experiment opens and its dialogue begins; the answers end at its first question.
  RunResult r = run(program("DIFCON"), {}, "hkldemo.exp\n", env(dir));
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_HAS(r.out, " Use the last of these instrument parameter files?");
  EXPECT_HASNOT(r.out, "was not found");
  EXPECT_HAS(r.out, " The last history record is");
  EXPECT_FALSE(exists("HKLDEMO.EXP.EXP"));
  EXPECT_EQ(readfile("HKLDEMO.S01"), s01);
  // HKLPACK packs HKLDEMO again from the same list: the same bytes.
  r = run(program("HKLPACK"), {}, "HKLDEMO.exp\n", env(dir));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HASNOT(r.out, "does not exist");
  EXPECT_FALSE(exists("HKLDEMO.EXP.EXP"));
  EXPECT_EQ(readfile("HKLDEMO.S01"), s01);
}

// A name whose reflection files (named up to the first ".EXP" of its file) would be those of
// another existing experiment file is refused, at the prompt (asked again) and on the command
// line (the run stops), by both programs; nothing of the other experiment changes.
TEST(TypedNames, NameWhoseFilesWouldBeAnotherExperimentsIsRefused) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::string input;
    std::string refusal;
    bool prompt;  // asked again after the refusal
  };
  const std::string again = " - try again\n";
  const Case cases[] = {
      {"DIFCON, typed with .EXP twice", "DIFCON", {}, "hkldemo.exp.exp\n",
       owned("hkldemo.exp.exp", "HKLDEMO.EXP", "HKLDEMO.", "HKLDEMO.EXP") + again, true},
      {"DIFCON, typed with .EXP inside", "DIFCON", {}, "Hkldemo.Exp.b\n",
       owned("Hkldemo.Exp.b", "HKLDEMO.EXP.B", "HKLDEMO.", "HKLDEMO.EXP") + again, true},
      {"DIFCON, typed .EXPX", "DIFCON", {}, "hkldemo.expx\n", owned("hkldemo.expx", "HKLDEMO.EXPX", "HKLDEMO.", "HKLDEMO.EXP") + again,
       true},
      {"DIFCON, command line", "DIFCON", {"hkldemo.exp.exp"}, "", owned("hkldemo.exp.exp", "HKLDEMO.EXP", "HKLDEMO.", "HKLDEMO.EXP") + "\n",
       false},
      {"HKLPACK, typed", "HKLPACK", {}, "hkldemo.exp.exp\n", owned("hkldemo.exp.exp", "HKLDEMO.EXP", "HKLDEMO.", "HKLDEMO.EXP") + again,
       true},
      {"HKLPACK, command line", "HKLPACK", {"HKLDEMO.EXP.EXP"}, "",
       owned("HKLDEMO.EXP.EXP", "HKLDEMO.EXP", "HKLDEMO.", "HKLDEMO.EXP") + "\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("tn");
    const std::string s01 = packed(dir);
    // As an earlier run left it: an experiment file whose reflection file is HKLDEMO.S01.
    writefile("HKLDEMO.EXP.EXP", readfile("HKLDEMO.EXP"));
    const std::string exp = readfile("HKLDEMO.EXP");
    RunResult r = run(program(c.program), c.args, c.input, env(dir));
    EXPECT_EQ(count(r.out, c.refusal), 1u) << r.out;
    EXPECT_TRUE(failurestatus(r.status)) << r.status;
    if (c.prompt) {
      // Asked again; the end of the input then ends the run.
      EXPECT_GE(count(r.out, " Enter the experiment name for " + std::string(c.program) + " >"), 2u) << r.out;
    } else {
      EXPECT_EQ(r.out, c.refusal);
    }
    EXPECT_HASNOT(r.out, "was not found");
    EXPECT_EQ(readfile("HKLDEMO.S01"), s01);
    EXPECT_EQ(readfile("HKLDEMO.EXP"), exp);
    EXPECT_EQ(readfile("HKLDEMO.EXP.EXP"), exp);
    EXPECT_FALSE(exists("HKLDEMO.EXP.B.EXP"));
    EXPECT_FALSE(exists("HKLDEMO.EXP.LST"));
  }
}

// Without the experiment the name runs up to, the stem is still refused while another experiment
// file of the same stem exists; an experiment file alone with its stem opens as before.
TEST(TypedNames, SharedStemWithoutItsOwnExperiment) {
  ScratchDir dir("tn");
  const Records recs = {{"     VERSION", "    6"}, {"      DESCR ", "  Stem"}, {"ZZZZZZZZZZZZ", "  Last EXP file record"}};
  writeexp("A.EXP.B.EXP", recs);
  RunResult r = run(program("HKLPACK"), {"a.exp.b.exp"}, "", env(dir));
  EXPECT_HAS(r.out, "Program HKLPACK");
  EXPECT_HASNOT(r.out, "refused");
  r = run(program("HKLPACK"), {}, "a.exp.c\n", env(dir));
  EXPECT_EQ(count(r.out, owned("a.exp.c", "A.EXP.C", "A.", "A.EXP.B.EXP") + " - try again\n"), 1u) << r.out;
  EXPECT_FALSE(exists("A.EXP.C.EXP"));
}

// A relative file name of exactly N characters below the current folder, made as a copy of the
// file FROM: folders of "d" fill it up.
std::string longname(std::size_t n, const std::string& from, const std::string& tail) {
  std::string dirs;
  while (n - dirs.size() > 60) dirs += std::string(50, 'd') + "/";
  const std::string name = dirs + std::string(n - dirs.size() - tail.size(), 'f') + tail;
  if (!dirs.empty()) std::filesystem::create_directories(dirs);
  if (!from.empty()) writefile(name, readfile(from));
  EXPECT_EQ(name.size(), n);
  return name;
}

std::string toolong(const std::string& name, std::size_t limit) {
  return " *** The file name " + name + " is longer than " + std::to_string(limit) + " characters - try again\n";
}

// Every file-name prompt of a DIFCON run refuses a name longer than what keeps it, with the
// name as typed, and asks again; a name whose beginning names another file never opens it.
// Each case puts the long name before the answer of the example's dialogue at its prompt.
TEST(TypedNames, LongFileNamesAreRefusedAsTyped) {
  struct Case {
    const char* name;
    std::size_t line;   // the example's answer the long name goes before
    std::size_t limit;  // what keeps the name
    std::size_t length;
    std::string from;   // the file the first LIMIT characters name ("" none)
    std::string tail;   // the end of those characters
    std::string before; // answers typed before the long name
    std::string after;  // answers typed after it, before the example's answer
  };
  const Case cases[] = {
      {"instrument parameter file", 2, 66, 300, "CAD4.PRM", ".PRM", "", ""},
      {"CAD-4 data file", 3, 66, 300, "CAD4DEMO.DAT", ".DAT", "", ""},
      {"phase copy", 5, 255, 256, "HKLDEMO.EXP", ".EXP", "R\n", "QUIT\n"},
      {"macro file", 1, 80, 81, "", "", "@M\n", "mac.txt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("tnlong");
    copyexamples();
    const std::string cut = longname(c.limit, c.from, c.tail);
    const std::string typed = cut + std::string(c.length - c.limit, 'x');
    const auto lines = splitlines(example("CAD4DEMO.ANS"));
    std::string answers;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i == c.line) answers += c.before + typed + "\n" + c.after;
      answers += lines[i] + "\n";
    }
    RunResult r = run(program("DIFCON"), {"CAD4DEMO"}, answers, env(dir));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, DIFCONOK) << r.out;
    EXPECT_EQ(count(r.out, toolong(typed, c.limit)), 1u) << r.out;
    EXPECT_HASNOT(r.out, " Input experiment title is:");
    EXPECT_HASNOT(r.out, " The file was not found.");
    EXPECT_HASNOT(r.out, "does not exist");
    EXPECT_HASNOT(r.out, "Experiment file not found");
    const auto recs = live("CAD4DEMO.EXP");
    EXPECT_EQ(recs.at("INST 1  IFIL"), "  CAD4.PRM");
    EXPECT_EQ(recs.at("HST  1  HFIL"), "  CAD4DEMO.DAT");
    EXPECT_EQ(recs.count("CRS2    PNAM"), 0u);
    if (c.limit == 80) {
      EXPECT_TRUE(exists("mac.txt"));
      EXPECT_FALSE(exists(cut));
    }
  }
}

// The experiment name prompt takes 255 characters; a name of 256 is refused as typed.
TEST(TypedNames, LongExperimentNameIsRefusedAsTyped) {
  ScratchDir dir("tnlong");
  const std::string name = longname(255, "", "");
  std::filesystem::create_directories(std::filesystem::path(name).parent_path());
  const std::string typed = name + "x";
  RunResult r = run(program("DIFCON"), {}, typed + "\nnosuch\nn\n", env(dir));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count(r.out, toolong(typed, 255)), 1u) << r.out;
  EXPECT_HAS(r.out, " Experiment - NOSUCH - was not found in directory");
}

// A number that is not finite is no number to the answer readers: refused at the question
// (the attenuator factors, the convergence criterion of the decay fit), which is asked again,
// and nothing of it reaches the files: the reflection file is the example's own.
TEST(TypedNames, NumbersThatAreNotFiniteAreRefused) {
  ScratchDir ref("tnnan");
  copyexamples();
  RunResult r = run(program("DIFCON"), {"CAD4DEMO"}, example("CAD4DEMO.ANS"), env(ref));
  ASSERT_EQ(r.err, DIFCONOK) << r.out;
  const std::string s01 = readfile("CAD4DEMO.S01");
  struct Case {
    std::size_t line;     // the example's answer replaced
    std::string answers;  // by these
    std::string prompt;   // the question asked again
    std::size_t prompts;  // how often its prompt is printed (not when typed ahead)
  };
  const std::string crit = " Enter the convergence criterion, C >";
  const std::vector<Case> cases = {
      {10, "nan\n/\n", " Enter ATNCOF(1) >", 2},     {10, ",-Infinity\n/\n", " Enter ATNCOF(2) >", 1},
      {10, "INF\n/\n", " Enter ATNCOF(1) >", 2},     {12, "2 NaN\n/\n", crit, 1},
      {12, "2 +inf\n/\n", crit, 1},                  {12, "2 infinity\n/\n", crit, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    ScratchDir dir("tnnan");
    copyexamples();
    const auto lines = splitlines(example("CAD4DEMO.ANS"));
    std::string answers;
    for (std::size_t i = 0; i < lines.size(); ++i) answers += i == c.line ? c.answers : lines[i] + "\n";
    r = run(program("DIFCON"), {"CAD4DEMO"}, answers, env(dir));
    EXPECT_EQ(r.err, DIFCONOK) << r.out;
    EXPECT_EQ(count(r.out, " Error in the string: \a\n"), 1u) << r.out;
    EXPECT_EQ(count(r.out, c.prompt), c.prompts) << r.out;
    EXPECT_EQ(readfile("CAD4DEMO.S01"), s01);
    for (const auto& [key, text] : live("CAD4DEMO.EXP")) {
      EXPECT_HASNOT(text, "NaN") << key;
      EXPECT_HASNOT(text, "Inf") << key;
    }
  }
}

}  // namespace
}  // namespace kvel::test
