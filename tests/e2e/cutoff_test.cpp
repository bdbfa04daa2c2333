// Answers that end early: a whole DIFCON conversion (a new experiment, and the replacement
// of a histogram of an existing one) and an HKLPACK run are replayed with their answers cut
// after each question in turn. A run whose input has ended stops at the next question with
// exit status 2, and what it leaves is exactly what the uncut run had written when it asked
// that question: the experiment file record for record (a valid file of 82-byte records),
// the reflection files whole records only. A question inside DIFCON's data step is the
// exception: the stop leaves the experiment file as it was when the step began (the step
// writes a work copy of it), which is what the uncut run's experiment file holds while it
// waits, and its one line says so.
//
// The uncut run is driven one answer at a time, and the files are copied each time it waits
// for an answer; those copies are what each cut run must leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cad4gen.hpp"
#include "tests/support/child.hpp"
#include "store/datastep.hpp"
#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

using Files = std::map<std::string, std::string>;

const std::string ENDED = " Runtime error number  -1 on unit  5\n";

bool endswith(const std::string& s, std::string_view t) {
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// The experiment files and reflection files of the current folder.
Files ourfiles() {
  static const std::regex mine(R"(.*\.(EXP|[SM][0-9][0-9]))");
  Files f;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.is_regular_file() && std::regex_match(e.path().filename().string(), mine))
      f[e.path().filename().string()] = readfile(e.path().string());
  return f;
}

// The state of the uncut run each time it waits for an answer: what it has printed so far
// and its files. Entry k is the wait for answer k + 1.
struct Wait {
  std::string out;
  Files files;
  bool instep = false;  // inside a data step: the record of the step is there
};

// Whether a data step is under way in the current folder: the record of its step is there.
bool instep() {
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (endswith(e.path().filename().string(), ".EXP" + std::string(STEPRECORD))) return true;
  return false;
}

struct Stepped {
  Files before;  // at the start of the run
  std::vector<Wait> waits;
  int status = -1;
  std::string out, err;
  Files files;  // at the end of the run
};

// Runs PROGRAM giving the answers one at a time, each when the program waits for it.
Stepped stepped(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& answers) {
  Stepped s;
  s.before = ourfiles();
  Child c(program, args);
  std::size_t mark = 0;  // output printed when the last answer went
  for (std::size_t k = 0; k <= answers.size(); ++k) {
    while (!c.ended() && !c.late()) {
      c.pump(20);
      if (c.out.size() > mark && endswith(c.out, " >") && c.reading()) break;
    }
    if (c.ended() || c.late()) break;
    s.waits.push_back({c.out, ourfiles(), instep()});
    if (k == answers.size()) break;
    c.send(answers[k] + "\n");
    mark = c.out.size();
  }
  s.status = c.finish();
  s.out = c.out;
  s.err = c.err;
  s.files = ourfiles();
  return s;
}

struct Result {
  int status = -1;
  std::string out, err;
};

Result cut(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& answers,
           std::size_t n) {
  Child c(program, args);
  std::string input;
  for (std::size_t i = 0; i < n; ++i) input += answers[i] + "\n";
  c.send(input);
  Result r;
  r.status = c.finish();
  r.out = c.out;
  r.err = c.err;
  return r;
}

// The history records carry the date of their run: their texts are compared up to it.
std::string withoutdates(std::string exp) {
  for (std::size_t p = 0; p + 82 <= exp.size(); p += 82)
    if (exp.compare(p, 9, "    HSTRY") == 0) std::fill(exp.begin() + static_cast<long>(p + 12 + 15),
                                                        exp.begin() + static_cast<long>(p + 80), '#');
  return exp;
}

// An experiment file every record of which is 82 bytes: a key of printable characters, a
// text, CR and LF; and complete, with its closing record.
std::string badexp(const std::string& exp) {
  if (exp.size() % 82 != 0) return "size " + std::to_string(exp.size()) + " is not a multiple of 82";
  bool closing = false;
  for (std::size_t p = 0; p < exp.size(); p += 82) {
    const std::string n = "record " + std::to_string(p / 82 + 1);
    if (exp[p + 80] != '\r' || exp[p + 81] != '\n') return n + " does not end with CR LF";
    for (std::size_t i = p; i < p + 80; ++i)
      if (exp[i] < ' ' || exp[i] > '~') return n + " holds a control character";
    if (exp.compare(p, 12, "ZZZZZZZZZZZZ") == 0) closing = true;
  }
  return closing ? "" : "no closing record";
}

// The records in which experiment file A differs from B ("" when none).
std::string expdiff(const std::string& a, const std::string& b) {
  std::string d;
  for (std::size_t p = 0; p < std::max(a.size(), b.size()); p += 82) {
    std::string ra = p < a.size() ? a.substr(p, 80) : "(none)", rb = p < b.size() ? b.substr(p, 80) : "(none)";
    if (ra != rb) d += "record " + std::to_string(p / 82 + 1) + ": \"" + ra + "\" where the uncut run had \"" + rb + "\"\n";
  }
  return d;
}

std::string lines(const std::vector<std::string>& v, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n && i < v.size(); ++i) s += "  " + v[i] + "\n";
  return s;
}

// Every cut of ANSWERS against the uncut run S: the run stops at the question that follows
// the last answer, printing what the uncut run printed up to it, that question's prompt once
// more and the end-of-input stop, and leaves the files as the uncut run had them then.
void everycut(const Stepped& s, const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& answers) {
  ASSERT_EQ(s.waits.size(), answers.size()) << "the uncut run did not ask for every answer:\n" << s.out;
  for (std::size_t n = 0; n < answers.size(); ++n) {
    SCOPED_TRACE("answers cut after " + std::to_string(n) + ":\n" + lines(answers, n));
    // Each cut starts from the files the uncut run started from.
    for (const auto& [name, bytes] : ourfiles())
      if (!s.before.count(name)) std::filesystem::remove(name);
    for (const auto& [name, bytes] : s.before) writefile(name, bytes);

    Result r = cut(program, args, answers, n);
    ASSERT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.err, "");
    const Wait& w = s.waits[n];
    ASSERT_EQ(r.out.compare(0, w.out.size(), w.out), 0) << "printed otherwise than the uncut run:\n" << r.out;
    // Inside the data step the stop says that the files are put back, in one line.
    std::string out = r.out;
    if (w.instep) {
      const std::size_t last = out.rfind('\n', out.size() - 2);
      ASSERT_NE(last, std::string::npos);
      EXPECT_TRUE(endswith(out, " are put back as they were before the CAD-4 file was read\n")) << out.substr(last + 1);
      out.resize(last + 1);
    }
    ASSERT_TRUE(endswith(out, ENDED)) << r.out;
    const std::string again = out.substr(w.out.size(), out.size() - w.out.size() - ENDED.size());
    EXPECT_TRUE(!again.empty() && again.find('\n') == std::string::npos && endswith(again, " >") &&
                endswith(w.out, again))
        << "not the prompt of the next question repeated: \"" << again << "\"";

    const Files got = ourfiles();
    std::string want, have;
    for (const auto& [name, bytes] : w.files) want += name + " ";
    for (const auto& [name, bytes] : got) have += name + " ";
    EXPECT_EQ(have, want) << "files left";
    for (const auto& [name, bytes] : got) {
      auto it = w.files.find(name);
      if (it == w.files.end()) continue;
      if (endswith(name, ".EXP")) {
        EXPECT_EQ(badexp(bytes), "") << name;
        EXPECT_EQ(expdiff(withoutdates(bytes), withoutdates(it->second)), "") << name;
      } else {
        EXPECT_EQ(bytes.size() % (name[name.size() - 3] == 'M' ? 88u : 144u), 0u) << name << " holds a part record";
        EXPECT_EQ(bytes, it->second) << name << " differs from the uncut run's";
      }
    }
  }
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The records of the experiment-file bytes BYTES by key, each text of 68 characters.
std::map<std::string, std::string> records(const std::string& bytes) {
  std::map<std::string, std::string> m;
  for (std::size_t p = 0; p + 82 <= bytes.size(); p += 82) m[bytes.substr(p, 12)] = bytes.substr(p + 12, 68);
  return m;
}

// The records of the uncut run's experiment file at wait K.
std::map<std::string, std::string> records(const Stepped& s, std::size_t k, const std::string& name) {
  auto it = s.waits.at(k).files.find(name);
  return it == s.waits.at(k).files.end() ? std::map<std::string, std::string>{} : records(it->second);
}

TEST(Cutoff, DifconNewExperimentFromTheExampleStopsAtEachNextQuestion) {
  ScratchDir dir("cutnew");
  const std::string ex = kvel::test::sourcedir() + "/examples/";
  for (const char* f : {"CAD4DEMO.DAT", "CAD4.PRM"}) writefile(f, readfile(ex + f));
  const std::vector<std::string> answers = split(readfile(ex + "CAD4DEMO.ANS"));
  ASSERT_GT(answers.size(), 20u);
  const std::string difcon = kvel::test::program("DIFCON");
  Stepped s = stepped(difcon, {"CAD4DEMO"}, answers);
  ASSERT_EQ(s.status, 0) << s.out;
  ASSERT_EQ(s.err, "STOP DIFCON run ended successfully statement executed\n") << s.out;
  EXPECT_EQ(badexp(s.files["CAD4DEMO.EXP"]), "");
  EXPECT_GT(s.files["CAD4DEMO.S01"].size(), 0u);

  // Written as they are made: the new file stands complete while its title is asked for,
  // and the history record before the first question of the run.
  ASSERT_TRUE(endswith(s.waits[1].out, "Enter a title for this experiment\n   >")) << s.waits[1].out;
  auto at1 = records(s, 1, "CAD4DEMO.EXP");
  EXPECT_EQ(at1.count("     VERSION"), 1u);
  EXPECT_EQ(at1.count("ZZZZZZZZZZZZ"), 1u);
  EXPECT_EQ(at1.count("    HSTRY  1"), 0u);
  EXPECT_EQ(records(s, 2, "CAD4DEMO.EXP").count("    HSTRY  1"), 1u);

  // Its last questions are asked inside the data step.
  EXPECT_TRUE(std::any_of(s.waits.begin(), s.waits.end(), [](const Wait& w) { return w.instep; }));
  everycut(s, difcon, {"CAD4DEMO"}, answers);
}

TEST(Cutoff, DifconReplacingAHistogramStopsAtEachNextQuestion) {
  ScratchDir dir("cutold");
  kvel::test::Cad4Options o;
  o.psilen = 12;
  kvel::test::writecad4("cad4.dat", kvel::test::cad4gen(o));
  writeexp("DEMO.EXP", difconexp({{"      DESCR ", "  Two instrument sets, three histograms"},
                                  {"    HSTRY  1", " DIFCON  MacOSX Dec 16 07:40:33 2026"},
                                  {" EXPR  NHST ", "    3"},
                                  {" EXPR  HTYP1", "  PXC  SXC  SNC"},
                                  {" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"},
                                  {"INST  NINSTS", "    2"},
                                  {"INST 1  IFIL", "  CAD4.PRM"},
                                  {"INST 1ATTN1 ", " 0.71073 1.0000015.00000 1.00000 1.00000 1.00000 1.00000"},
                                  {"INST 2  IFIL", "  OTHER.PRM"}},
                                 {{"HST  2  INST", "    1"},
                                  {"HST  2 NREFS", "   12"},
                                  {"HST  2 NREF ", "   12"},
                                  {"HST  3  INST", "    2"}}));
  writefile("DEMO.S02", std::string(12 * 144, 'x'));
  // Set 1 chosen by number; histogram 2 replaced; the CAD-4 file named and confirmed; the
  // phase editor left; then the standards, the decay correction and the psi scan.
  const std::vector<std::string> answers = {"N", "1", "Y", "cad4.dat", "y", "X", "/", "", "/", "", "", "", "",
                                            "N", "/", "",  "Y", ""};
  const std::string difcon = kvel::test::program("DIFCON");
  Stepped s = stepped(difcon, {"DEMO"}, answers);
  ASSERT_EQ(s.status, 0) << s.out;
  ASSERT_EQ(s.err, "STOP DIFCON run ended successfully statement executed\n") << s.out;
  ASSERT_EQ(s.waits.size(), answers.size()) << s.out;

  // The marker record, the count and the old reflection file stay as they were through the
  // whole dialogue; the new file and count replace them only at the end of the run.
  ASSERT_TRUE(endswith(s.waits[3].out, "(<?>,$,QUIT)\n   >")) << s.waits[3].out;
  for (std::size_t k = 0; k < s.waits.size(); ++k) {
    SCOPED_TRACE("at answer " + std::to_string(k + 1));
    EXPECT_EQ(records(s, k, "DEMO.EXP")["HST  2 NREFS"], std::string("   12") + std::string(63, ' '));
    EXPECT_EQ(records(s, k, "DEMO.EXP")["HST  2 NREF "], std::string("   12") + std::string(63, ' '));
    EXPECT_EQ(s.waits[k].files["DEMO.S02"], std::string(12 * 144, 'x'));
  }
  auto end = records(s.files["DEMO.EXP"]);
  EXPECT_EQ(end.count("HST  2 NREFS"), 0u);
  EXPECT_EQ(s.files["DEMO.S02"].size() % 144u, 0u);
  EXPECT_GT(s.files["DEMO.S02"].size(), 0u);
  EXPECT_EQ(std::stoi(end["HST  2 NREF "]) * 144u, s.files["DEMO.S02"].size());

  EXPECT_TRUE(std::any_of(s.waits.begin(), s.waits.end(), [](const Wait& w) { return w.instep; }));
  everycut(s, difcon, {"DEMO"}, answers);
}

// A "/" typed ahead at the question for the last IREF of a psi-scan range keeps the default
// of that question and of every later one of the line: the question, asked again after a
// number not in the list, must read a new line rather than go round without reading.
TEST(Cutoff, SlashAtTheLastIrefQuestionAsksForANewLine) {
  ScratchDir dir("cutiref");
  const std::string ex = kvel::test::sourcedir() + "/examples/";
  for (const char* f : {"CAD4DEMO.DAT", "CAD4.PRM"}) writefile(f, readfile(ex + f));
  std::vector<std::string> answers = split(readfile(ex + "CAD4DEMO.ANS"));
  ASSERT_GT(answers.size(), 22u);
  answers.resize(22);  // up to the question whether the scan is copied
  for (const char* a : {"N", "41 /", "45", ""}) answers.push_back(a);
  Child c(kvel::test::program("DIFCON"), {"CAD4DEMO"});
  std::string input;
  for (const auto& a : answers) input += a + "\n";
  c.send(input);
  const int status = c.finish();
  ASSERT_EQ(status, 0) << "killed after " << c.out.size() << " bytes of output";
  EXPECT_EQ(c.err, "STOP DIFCON run ended successfully statement executed\n") << c.out.substr(0, 20000);
}

TEST(Cutoff, HklpackStopsAtTheNameQuestionWithNothingWritten) {
  ScratchDir dir("cuthkl");
  const std::string ex = kvel::test::sourcedir() + "/examples/";
  for (const char* f : {"HKLDEMO.EXP", "HKLDEMO.RAS"}) writefile(f, readfile(ex + f));
  const std::vector<std::string> answers = {"hkldemo"};
  const std::string hklpack = kvel::test::program("HKLPACK");
  Stepped s = stepped(hklpack, {}, answers);
  ASSERT_EQ(s.status, 0) << s.out;
  EXPECT_EQ(s.err, "");
  ASSERT_NE(s.out.find(" Conversion complete for this histogram"), std::string::npos) << s.out;
  EXPECT_EQ(s.files["HKLDEMO.S01"].size(), 4u * 144u);
  EXPECT_EQ(s.files["HKLDEMO.S03"].size(), 3u * 144u);
  EXPECT_EQ(s.files["HKLDEMO.M04"].size(), 2u * 88u);
  EXPECT_EQ(s.waits.at(0).files.size(), 1u);  // the experiment file alone
  everycut(s, hklpack, {}, answers);
}

}  // namespace
}  // namespace kvel::test
