// Instrument parameter sets end to end: the test driver runs kvginst, opninst and opnda in a
// scratch folder with answers on standard input; the transcript, the stop and the records of
// the experiment file are checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

// The prompt for an instrument file name when there is no default, so "/" is not offered.
const std::string P0 = " Enter Single Crystal instrument parameter file name (<?>,$,QUIT)\n   >";
// The same prompt once a default exists: the default name, padded to 66 columns, is shown above it
// and "/" is added to the choices.
std::string p1(const std::string& dflt) {
  return " Default instrument file name:\n " + pad(dflt, 66) +
         "\n Enter Single Crystal instrument parameter file name (<?>,$,/,QUIT)\n   >";
}
const std::string USE = " Use the last of these instrument parameter files? (<Y>,N) >";
const std::string NUM = " Enter number of the instrument parameter file you wish to use >";
const std::string REP = " Enter number of the instrument parameter file you wish to replace >";
const std::string HELP =
    " This file must be in standard KVEL format\n"
    "  $    - to run system command\n"
    "  /    - for default (if any)\n"
    "  QUIT - to exit from program\n";
const std::string NOTFOUND = " The file was not found.\n";
// Both conversion messages end with the same three lines; only the first line, naming the form the
// file was taken for, differs.
const std::string CONV = " conversion to DOS direct access scratch attempted\n Conversion to scratch complete\n"
                         " Use MIGRATR to avoid this conversion\n";
const std::string BIN = " File is apparently unix direct access format\n" + CONV;
const std::string SEQ = " File is apparently sequential access format\n" + CONV;

// The list of sets: NAMES[i] is the file of set i + 1 ("" for a set without its record).
std::string list(const std::vector<std::string>& names) {
  // Builds the listing the driver prints: a count right-aligned in three columns, then for each
  // set its number in four columns and the name after two spaces, padded to 80; a set with no file
  // record gives a blank line of 80 columns.
  char head[64];
  std::snprintf(head, sizeof head, " There are currently%3zu instruments defined\n", names.size());
  std::string s = head;
  for (std::size_t i = 0; i < names.size(); ++i) {
    char n[24];
    std::snprintf(n, sizeof n, "%4zu", i + 1);
    s += n + pad(names[i].empty() ? "" : "  " + names[i], 80) + "\n";
  }
  return s;
}

// Only the second member of each pair is used: the values that a copy of inst82.prm writes into a
// set's ATTN and CHIR records.
const std::pair<std::string, std::string> ATTN = {"", "   12.50000   12.50000"};
const std::pair<std::string, std::string> CHIR = {"", "   -1.00000"};

// The records a copy of inst82.prm (or its other forms) adds to set PREFIX.
Records copyof(const std::string& prefix, const std::string& file) {
  // The prefix is the first six columns of the key, so "INST 1" gives "INST 1  IFIL" and "INST11"
  // gives "INST11  IFIL".
  return {{prefix + "  IFIL", "  " + file}, {prefix + "ATTN  ", ATTN.second}, {prefix + "CHIR  ", CHIR.second}};
}

// Takes A by value and appends B, so the records keep the order the experiment file is expected to
// hold them in.
Records operator+(Records a, const Records& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The instrument driver in the current folder, the fixture files beside it, its temporary
// files in tmp/.
RunResult drive(const std::vector<std::string>& args, const std::string& input, std::vector<std::string> env = {}) {
  // The fixtures are written again before every run, so a run that changed one cannot affect the
  // next run, and the check after each case sees only what this run did.
  for (const char* f : {"inst82.prm", "inst80.prm", "insttext.prm"})
    writefile(f, readfile(kvel::test::sourcedir() + "/tests/fixtures/inst/" + f));
  std::filesystem::create_directories("tmp");
  // A relative TMPDIR, so any scratch file the driver names starts with "tmp/" and can be looked
  // for afterwards.
  env.push_back("TMPDIR=tmp");
  return kvel::test::run(kvel::test::program("drv_store_inst"), args, input, env);
}

// An experiment with no instrument count and no sets, so the driver goes straight to asking for a
// file.
const Records NEWEXP = {{"      DESCR ", "  New"}, {"ZZZZZZZZZZZZ", "  Last EXP file record"}};
// Two histograms that name sets 1 and 2, but no INST NINSTS record; the driver has to derive the
// count from them.
const Records TWOSETS = {{" EXPR  NHST ", "    2"},
                         {"HST  1  INST", "    1"},
                         {"HST  2  INST", "    2"},
                         {"INST 1  IFIL", "  inst82.prm"},
                         {"INST 2  IFIL", "  other.prm"}};

struct Case {
  const char* name;
  Records exp;
  // The arguments given to kvginst after E.EXP, one run step each.
  std::vector<std::string> modes;
  std::string input;
  // The whole standard output, compared exactly, prompts included.
  std::string out;
  std::string err;
  Records after;
  // The QUIT case keeps the default of 0 and expects its STOP line on standard error.
  int status = 0;  // 2 for a failure stop
};

void runcases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("inst");
    writeexp("E.EXP", c.exp);
    std::vector<std::string> args = {"kvginst", "E.EXP"};
    args.insert(args.end(), c.modes.begin(), c.modes.end());
    RunResult r = drive(args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // The expected records are padded the way readexprecords returns them, so a case can state
    // them short.
    EXPECT_EQ(readexprecords("E.EXP"), padded(c.after));
    // No case may write into the instrument file it copies from.
    EXPECT_EQ(readfile("inst82.prm"), readfile(kvel::test::sourcedir() + "/tests/fixtures/inst/inst82.prm"));
  }
}

}  // namespace

TEST(Instrument, ChoosingAndCopyingSets) {
  std::vector<std::string> ten;
  Records tensets = {{"INST  NINSTS", "   10"}};
  for (int i = 1; i <= 10; ++i) {
    ten.push_back("f" + std::to_string(i) + ".prm");
    char key[16];
    // "%2d" gives keys "INST 1  IFIL" through "INST10  IFIL"; set 10 has no gap after INST, and
    // that is the case under test.
    std::snprintf(key, sizeof key, "INST%2d  IFIL", i);
    tensets.push_back({key, "  " + ten.back()});
  }
  // 99 sets with no file records: the count is at its limit, while the listing has only blank
  // lines.
  const std::vector<std::string> none99(99, "");
  const std::string FULL =
      " *** ERROR - There can be no more than 99 instrument parameter sets; choose one of them\n";
  runcases({
      {"new experiment: no count, no list, set 1 from the file asked for", NEWEXP, {"LOCATE"}, "inst82.prm\n",
       P0 + "INST=1\n", "", NEWEXP + Records{{"INST  NINSTS", "    1"}} + copyof("INST 1", "inst82.prm")},
      {"count taken from the histograms; the last set kept", TWOSETS, {"LOCATE"}, "\n",
       list({"inst82.prm", "other.prm"}) + USE + "INST=2\n", "", TWOSETS + Records{{"INST  NINSTS", "    2"}}},
      {"N and a number above the count typed ahead: a new set", TWOSETS, {"LOCATE"}, "n 7\ninst80.prm\n",
       list({"inst82.prm", "other.prm"}) + USE + P0 + BIN + "INST=3\n", "",
       TWOSETS + Records{{"INST  NINSTS", "    3"}} + copyof("INST 3", "inst80.prm")},
      {"0 lists again; the number is typed ahead only the first time", TWOSETS, {"LOCATE"}, "N 0\nN 1\n2\n",
       list({"inst82.prm", "other.prm"}) + USE + list({"inst82.prm", "other.prm"}) + USE + NUM + "INST=2\n", "",
       TWOSETS + Records{{"INST  NINSTS", "    2"}}},
      {"sets 10 and above", tensets, {"LOCATE"}, "N\n11\ninst82.prm\n", list(ten) + USE + NUM + P0 + "INST=11\n", "",
       Records{{"INST  NINSTS", "   11"}} + Records(tensets.begin() + 1, tensets.end()) +
           copyof("INST11", "inst82.prm")},
      {"a 100th set is refused", {{"INST  NINSTS", "   99"}}, {"LOCATE"}, "N 100\nY\n",
       list(none99) + USE + FULL + list(none99) + USE + "INST=99\n", "", {{"INST  NINSTS", "   99"}}},
      {"replace: the current file confirmed; items it lacks stay",
       {{"INST  NINSTS", "    1"}, {"INST 1  IFIL", "  inst82.prm"}, {"INST 1ATTN  ", "  old"}, {"INST 1OLD   ", "  stays"}},
       {"REPLACE"}, "1\n\n",
       list({"inst82.prm"}) + REP +
           " The current instrument parameter file is\n inst82.prm\n Do you wish to use it (<Y>/N)? >INST=1\n",
       "",
       {{"INST  NINSTS", "    1"},
        {"INST 1  IFIL", "  inst82.prm"},
        {"INST 1ATTN  ", ATTN.second},
        {"INST 1OLD   ", "  stays"},
        {"INST 1CHIR  ", CHIR.second}}},
      {"replace: the current file missing, another asked for",
       {{"INST  NINSTS", "    1"}, {"INST 1  IFIL", "  gone.prm"}}, {"REPLACE"}, "1\ninsttext.prm\n",
       list({"gone.prm"}) + REP + " The file:\n gone.prm\n  was not found\n" + P0 + SEQ + "INST=1\n", "",
       Records{{"INST  NINSTS", "    1"}} + copyof("INST 1", "insttext.prm") +
           Records{{"INST 1OMGR  ", "    1.00000" + std::string(57, 'x')}}},
      {"replace: the current file declined", {{"INST  NINSTS", "    1"}, {"INST 1  IFIL", "  inst80.prm"}},
       {"REPLACE"}, "1\nn\ninst82.prm\n",
       list({"inst80.prm"}) + REP +
           " The current instrument parameter file is\n inst80.prm\n Do you wish to use it (<Y>/N)? >" + P0 +
           "INST=1\n",
       "", Records{{"INST  NINSTS", "    1"}} + copyof("INST 1", "inst82.prm")},
      {"QUIT stops the run", NEWEXP, {"LOCATE"}, "QUIT\n", P0, "STOP Program stopped in OPNINST statement executed\n",
       NEWEXP + Records{{"INST  NINSTS", "    0"}}},
      {"quit in lower case, help, an experiment file, / without a default, a directory", NEWEXP, {"LOCATE"},
       "quit\n?\n\nfoo.EXP\n/\ntmp\ninst82.prm\n",
       P0 + NOTFOUND + P0 + HELP + P0 + HELP + P0 +
           " ERROR - You cannot use an experiment file as an instrument parameter file - try again\n" + P0 +
           NOTFOUND + P0 + NOTFOUND + P0 + "INST=1\n",
       "", NEWEXP + Records{{"INST  NINSTS", "    1"}} + copyof("INST 1", "inst82.prm")},
      {"$ runs a system command, then the name is asked again", NEWEXP, {"LOCATE"},
       "$\necho from the shell\ninst82.prm\n", P0 + " Enter system command >from the shell\n" + P0 + "INST=1\n", "",
       NEWEXP + Records{{"INST  NINSTS", "    1"}} + copyof("INST 1", "inst82.prm")},
      {"the instrument file is released once its set is copied: a second copy in the same run", NEWEXP,
       {"LOCATE", "REPLACE"}, "inst82.prm\n1\n\n",
       P0 + "INST=1\n" + list({"inst82.prm"}) + REP +
           " The current instrument parameter file is\n inst82.prm\n Do you wish to use it (<Y>/N)? >INST=1\n",
       "", NEWEXP + Records{{"INST  NINSTS", "    1"}} + copyof("INST 1", "inst82.prm")},
  });
}

TEST(Instrument, DefaultNameAndNewFiles) {
  ScratchDir dir("inst");
  // The empty line accepts the current file; the "/" then takes the shown default at the second
  // prompt.
  RunResult r = drive({"opninst", "0", "inst82.prm", "-"}, "\n/\n");
  EXPECT_EQ(r.out,
            " The current instrument parameter file is\n inst82.prm\n Do you wish to use it (<Y>/N)? >"
            "NAME=[inst82.prm]\n" +
                p1("inst82.prm") + "NAME=[inst82.prm]\n");
  // With NEWOK a missing file is created as an empty keyed file.
  r = drive({"opninst", "1", "-"}, "new.prm\n");
  EXPECT_EQ(r.out, P0 + NOTFOUND + "NAME=[new.prm]\n");
  EXPECT_TRUE(kvel::test::exists("new.prm"));
  EXPECT_EQ(readfile("new.prm"), "");
}

TEST(Instrument, FileForms) {
  auto rec = [](int n) {
    // Builds one 80-byte record: a 12-column key such as "INS   R101", then 68 columns of text.
    std::string r = pad("INS   R" + std::to_string(100 + n), 12) + pad("  value " + std::to_string(n), 68);
    return r;
  };
  std::string keyed40, binary41, records40, records41;
  for (int i = 1; i <= 41; ++i) {
    // keyed40 holds 40 records of 82 bytes (with CRLF), and binary41 holds 41 bare records of 80
    // bytes. Both come to 3280 bytes, so the driver must tell the forms apart by their content,
    // not their size.
    if (i <= 40) keyed40 += rec(i) + "\r\n", records40 += rec(i) + "\r\n\n";
    binary41 += rec(i), records41 += rec(i) + "\r\n\n";
  }
  const std::string R82 = readfile(kvel::test::sourcedir() + "/tests/fixtures/inst/inst82.prm");
  std::string two;
  // inst82.prm is 164 bytes, two keyed records of 82 bytes; the driver prints each record followed
  // by a newline.
  for (std::size_t p = 0; p < R82.size(); p += 82) two += R82.substr(p, 82) + "\n";
  // The third line of insttext.prm is longer than a record: 23 columns of key and value plus 70
  // x's. A converted record is printed with its CRLF and the driver's newline.
  const std::string OMGR = pad("INS   OMGR      1.00000" + std::string(70, 'x'), 80) + "\r\n\n";
  struct Case {
    const char* name;
    std::string file;  // "" = one of the fixture files, named by kind
    std::string fixture;
    std::string kind;  // conversion messages
    std::string records;
  };
  const std::vector<Case> cases = {
      {"164 bytes: two keyed records opened directly", "", "inst82.prm", "", two},
      {"160 bytes: two 80-byte records converted", "", "inst80.prm", BIN, two},
      {"three text lines converted", "", "insttext.prm", SEQ, two + OMGR},
      {"3280 bytes of keyed records opened directly", keyed40, "", "", records40},
      {"3280 bytes of 80-byte records converted", binary41, "", BIN, records41},
      {"an empty file opens directly", std::string(), "empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("inst");
    // The empty case uses the fixture name "empty" as the name of a file the test writes with no
    // bytes.
    std::string name = c.fixture.empty() ? "x.prm" : c.fixture;
    if (c.fixture.empty() || c.fixture == "empty") writefile(name, c.file);
    RunResult r = drive({"opnda", name}, "");
    std::string out = r.out;
    // A conversion names its scratch file, which lies in TMPDIR and is gone after the run.
    std::size_t s = out.find("SCRATCH=");
    if (!c.kind.empty()) {
      ASSERT_NE(s, std::string::npos);
      std::size_t e = out.find('\n', s);
      std::string scratch = out.substr(s + 8, e - s - 8);
      EXPECT_EQ(scratch.rfind("tmp/", 0), 0u) << scratch;
      // The scratch file must be gone after the run, not only named.
      EXPECT_FALSE(kvel::test::exists(scratch));
      out.erase(s, e - s + 1);
    } else {
      EXPECT_EQ(s, std::string::npos);
    }
    // Conversion messages come first, then the status, then every record in file order.
    EXPECT_EQ(out, c.kind + "IERR=0\n" + c.records);
  }
}

// An instrument file that cannot be read to its end (in the text of its second record, or
// in the source of a converted copy) adds nothing to the experiment: no file record of the
// set, none of the records before the fault.
TEST(Instrument, UnreadableFileAddsNothing) {
  // A set whose file is missing, with an old ATTN value. A run that copied even part of a new file
  // would change one of these records.
  const Records ONESET = {{"INST  NINSTS", "    1"}, {"INST 1  IFIL", "  gone.prm"}, {"INST 1ATTN  ", "  old"}};
  struct Case {
    const char* name;
    std::string file;
    long long at;
    std::string input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a keyed file, in the second record's text", "inst82.prm", 123, "N 2\ninst82.prm\n",
       "inst82.prm (status 5: Input/output error)"},
      {"a set replaced from a keyed file", "inst82.prm", 123, "1\ninst82.prm\n", "inst82.prm (status 5: Input/output error)"},
      {"a converted file, in its second record", "inst80.prm", 100, "N 2\ninst80.prm\n",
       " *** ERROR - cannot read record 2 of inst80.prm: Input/output error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("instfault");
    writeexp("E.EXP", ONESET);
    // An answer starting with N declines the only set and asks for set 2, a new one; an answer of
    // 1 picks the set to replace.
    const std::string mode = c.input[0] == 'N' ? "LOCATE" : "REPLACE";
    // The fault comes from the environment readfaultenv gives for this file and byte offset; the
    // driver's fixtures are written as usual.
    RunResult r = drive({"kvginst", "E.EXP", mode}, c.input, readfaultenv(c.file, c.at));
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_HAS(r.out, c.message);
    // The records must equal ONESET exactly: not even the IFIL or ATTN record of the set may
    // change.
    EXPECT_EQ(readexprecords("E.EXP"), padded(ONESET));
  }
}

}  // namespace kvel::test
