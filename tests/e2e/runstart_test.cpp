// The run start end to end: the experiment name from the command line or the prompt, opening,
// creating and checking the experiment file, its version, the working modes and the listing
// file; through HKLPACK and through the run-start driver (which runs the start of any
// program name and mode and prints the units it got).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

// Gives the current directory, or "" when getcwd fails, for example on a path longer than the
// 4096-byte buffer; the not-found message names this directory.
std::string cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

// Three key/text pairs: the version record, the title and the closing "ZZZZZZZZZZZZ" record. The
// version record must stay first because version() rewrites r[0]. Written out, they are three
// 82-byte records, as the size check in the name test expects.
const Records COMPLETE = {{"     VERSION", "    6     Sat Mar  7 09:05:03 2026"},
                          {"      DESCR ", "  Run start test"},
                          {"ZZZZZZZZZZZZ", "  Last EXP file record"}};

// Takes R by value, so COMPLETE itself is never changed. For example, version("    7") gives the
// complete file claiming version 7.
Records version(const std::string& v, Records r = COMPLETE) {
  r[0].second = v;
  return r;
}

// Runs the run-start driver with the program name, mode and listing option passed through the
// KVEL_RUN_* environment variables. With the default "LIST", the listing goes to a file named
// after the experiment.
RunResult driver(const std::vector<std::string>& args, const std::string& input, const std::string& pnam,
                 const std::string& mode, const std::string& list = "LIST") {
  return kvel::test::run(kvel::test::program("drv_store_runstart"), args, input,
                         {"KVEL_RUN_PNAM=" + pnam, "KVEL_RUN_MODE=" + mode, "KVEL_RUN_LIST=" + list});
}
// The input defaults to empty, so any prompt HKLPACK makes meets end of input.
RunResult hklpack(const std::vector<std::string>& args, const std::string& input = "") {
  return kvel::test::run(kvel::test::program("HKLPACK"), args, input);
}

std::string units(int iuexp, int ilist, int lscod, const std::string& exp, const std::string& lst) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "IUEXP=%3d ILIST=%3d ITERM=  6 LSCOD=%d\n", iuexp, ilist, lscod);
  return buf + ("EXPFILE=" + exp + " LISTFILE=" + lst + "\n");
}
const std::string EXPNAMEQ = " Enter the experiment name for DIFCON >";
// The two stop lines differ only in the blank after "STOP", and they are compared exactly. A
// user's refusal to create or reformat gives one blank. An incomplete file or missing
// least-squares data gives two.
const std::string STRTRNSTOP = "STOP Run terminated in STRTRN statement executed\n";
const std::string INCOMPLETESTOP = "STOP  Run terminated in STRTRN statement executed\n";
const std::string CREATEQ = " Do you wish to create it (Y/<N>)? >";
std::string notfound(const std::string& name) {
  // Expected output when the named file is absent in mode NEW: the name, then the working
  // directory, then the create question.
  return " Experiment - " + name + " - was not found in directory\n " + cwd() + "\n" + CREATEQ;
}
// Unit 11 is the default because it is the IUEXP unit every start here reports.
std::string missing(const std::string& file, int unit = 11) {
  return " ERROR - File " + file + " does not exist - check your directory\n Runtime error number   2 on unit " +
         std::to_string(unit) + "\n";
}
const std::string OLDWARN =
    " **** WARNING *****   This is an old EXP file\n  It is version   5 and current files are version   6\n"
    " Use ARRANG to convert it.\n";
// HKLPACK goes on to print more after this; the tests compare only the prefix up to here.
const std::string BANNERSTART = "\n       |---";

// The name: argument 1 (upper-cased, ".EXP" dropped, listing file) or the prompt (upper-cased,
// a trailing ".EXP" dropped, listing on the terminal), and the experiment file it names.
TEST(RunStart, ExperimentNameFromCommandLineOrPrompt) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string file;  // the experiment file that exists
    std::string out;
    std::string lst;  // the listing file that must exist afterwards ("" none)
  } cases[] = {
      {"argument foo.exp", {"foo.exp"}, "", "FOO.EXP", units(11, 12, 0, "FOO.EXP", "FOO.LST"), "FOO.LST"},
      {"argument A.EXPB", {"A.EXPB"}, "", "A..EXP", units(11, 12, 0, "A..EXP", "A..LST"), "A..LST"},
      {"argument cut at its first blank", {"foo bar"}, "", "FOO.EXP", units(11, 12, 0, "FOO.EXP", "FOO.LST"),
       "FOO.LST"},
      {"typed", {}, "foo\n", "FOO.EXP", EXPNAMEQ + units(11, 6, 1, "FOO.EXP", "stdout"), ""},
      {"empty answers ask again", {}, "\n  \nfoo extra\n", "FOO.EXP",
       EXPNAMEQ + EXPNAMEQ + EXPNAMEQ + units(11, 6, 1, "FOO.EXP", "stdout"), ""},
      {"typed .exp dropped as on the command line", {}, "foo.Exp\n", "FOO.EXP",
       EXPNAMEQ + units(11, 6, 1, "FOO.EXP", "stdout"), ""},
  };
  // Each case gets its own scratch directory, so files from one case never reach the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("rs");
    // The file is written first, so the start opens it instead of offering to create it.
    kvel::test::writeexp(c.file, COMPLETE);
    RunResult r = driver(c.args, c.input, "DIFCON", "NEW");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    if (!c.lst.empty()) {
      // The driver writes " listing line" to its listing unit, so this proves the listing file was
      // opened and used.
      EXPECT_EQ(readfile(c.lst), " listing line\n");
    } else {
      // Every terminal-listing case uses the stem FOO, so FOO.LST must not appear.
      EXPECT_FALSE(exists("FOO.LST"));
    }
    EXPECT_EQ(readfile(c.file).size(), 3u * 82u);  // opened, not changed
  }
}

TEST(RunStart, ListingFileIsAppendedAndOnlyForListOption) {
  ScratchDir dir("rs");
  kvel::test::writeexp("FOO.EXP", COMPLETE);
  writefile("FOO.LST", "earlier run\n");
  // The bare argument "FOO" gets ".EXP" and ".LST" added, and the earlier line is kept in front of
  // the new one.
  RunResult r = driver({"FOO"}, "", "DIFCON", "NEW");
  EXPECT_EQ(r.out, units(11, 12, 0, "FOO.EXP", "FOO.LST"));
  EXPECT_EQ(readfile("FOO.LST"), "earlier run\n listing line\n");
  // Any option but "LIST" (compared as a whole word) lists on the terminal.
  for (const char* list : {"NOLIST", "LISTX"}) {
    r = driver({"FOO"}, "", "DIFCON", "NEW", list);
    EXPECT_EQ(r.out, units(11, 6, 0, "FOO.EXP", "stdout")) << list;
  }
  // The NOLIST and LISTX runs left the listing file exactly as the first run made it.
  EXPECT_EQ(readfile("FOO.LST"), "earlier run\n listing line\n");
}

TEST(RunStart, NameLongerThanTheRunHoldsIsRefused) {
  ScratchDir dir("rs");
  // A 256-character name is one more than the limit, so the start refuses it and ends with status
  // 2 before looking for any file.
  RunResult r = driver({std::string(256, 'a')}, "", "DIFCON", "NEW");
  EXPECT_EQ(r.out, " *** ERROR - The experiment name on the command line is longer than 255 characters\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 2);
  // At the prompt a longer name is refused as typed and asked again.
  r = driver({}, std::string(300, 'b') + "\nfoo\n", "DIFCON", "NEW");
  const std::string want =
      EXPNAMEQ + " *** The file name " + std::string(300, 'b') + " is longer than 255 characters - try again\n" + EXPNAMEQ;
  // Only the prefix is compared, because after "foo" the run reaches the create question and then
  // meets end of input.
  EXPECT_EQ(r.out.substr(0, want.size()), want);
  EXPECT_NE(r.out.find(" Experiment - FOO - was not found"), std::string::npos);
}

TEST(RunStart, MissingFileIsOfferedForCreationInModeNew) {
  // Anything but an answer beginning with "Y" or "y" stops the run, as the user's choice.
  for (const char* input : {"n\n", "\n", "x\n", "NO\n"}) {
    SCOPED_TRACE(input);
    ScratchDir dir("rs");
    // Each answer is tried in a fresh directory; the run stops with status 0 and STOP on stderr.
    RunResult r = driver({"foo"}, input, "DIFCON", "NEW");
    EXPECT_EQ(r.out, notfound("FOO"));
    EXPECT_EQ(r.err, STRTRNSTOP);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(exists("FOO.EXP"));
    EXPECT_FALSE(exists("FOO.LST"));
  }
}

TEST(RunStart, CreatedFileHoldsVersionClosingRecordAndTitle) {
  ScratchDir dir("rs");
  const std::string title = "A title longer than the sixty-six columns a title record holds: cut here";
  // "yes" is accepted because it begins with "y". The next input line becomes the title.
  RunResult r = driver({"foo"}, "yes\n" + title + "\n", "DIFCON", "NEW");
  EXPECT_EQ(r.out, notfound("FOO") + " The new experiment - FOO - has been created.\n" +
                       "  Enter a title for this experiment\n   >" + units(11, 12, 0, "FOO.EXP", "FOO.LST"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The version record carries the load date: the modification time of the program file.
  struct stat st;
  ASSERT_EQ(stat(kvel::test::program("drv_store_runstart").c_str(), &st), 0);
  char date[32];
  std::tm tm{};
  std::time_t t = st.st_mtime;
  localtime_r(&t, &tm);
  // %e pads a day below 10 with a blank, which gives the double space seen in the version record.
  std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &tm);
  // In the new file the title record comes after the closing record. Each text is padded to 68
  // columns: two blanks plus the first 66 characters of the title make exactly 68.
  EXPECT_EQ(readexprecords("FOO.EXP"), (Records{{"     VERSION", pad(std::string("    6     ") + date, 68)},
                                                {"ZZZZZZZZZZZZ", pad("  Last EXP file record", 68)},
                                                {"      DESCR ", pad("  " + title.substr(0, 66), 68)}}));
  // Each record is 12 key bytes plus 68 text bytes, so bytes 80 and 81 are the CR LF that end the
  // first record.
  EXPECT_EQ(readfile("FOO.EXP").substr(80, 2), "\r\n");
}

TEST(RunStart, MissingFileInTheOtherModes) {
  struct Case {
    const char* name;
    std::string pnam, mode;
    std::string out;
  } cases[] = {
      {"shared", "HKLPACK", "SHARED", missing("FOO.EXP")},
      {"read", "X", "READ", missing("FOO.EXP")},
      {"longer word than NEW", "DIFCON", "NEWX", missing("FOO.EXP")},
      {"not needed", "X", "NOTNEEDED",
       " ERROR - File FOO.EXP is in error or else not accessible\n Runtime error number   2 on unit 11\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("rs");
    // In every mode but NEW a missing file ends the start with status 2 and creates nothing.
    RunResult r = driver({"foo"}, "", c.pnam, c.mode);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(exists("FOO.EXP"));
  }
}

TEST(RunStart, HklpackOnMissingOrIncompleteOrNewerFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    Records file;  // empty: no file
    std::string out;
    std::string err;
  } cases[] = {
      {"missing", {"foo"}, "", {}, missing("FOO.EXP"), ""},
      {"typed foo.exp", {}, "foo.exp\n", {}, " Enter the experiment name for HKLPACK >" + missing("FOO.EXP"), ""},
      {"incomplete",
       {"foo"},
       "",
       {COMPLETE[0], COMPLETE[1]},
       " *** ERROR - Experiment file is incomplete ***\n",
       INCOMPLETESTOP},
      {"version 7",
       {"foo"},
       "",
       version("    7"),
       " ******\a  This file is from a later version of KVEL than this one.\n"
       " \a It cannot be processed with this version of KVEL.\n",
       "STOP Program terminated in OPNEXP statement executed\n"},
      {"version that does not read",
       {"foo"},
       "",
       version("  6.0"),
       " *** ERROR - The record \"     VERSION\" of the experiment file FOO.EXP does not hold a version number: "
       "\"  6.0\"\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("rs");
    // An empty Records entry means no file is written at all.
    if (!c.file.empty()) kvel::test::writeexp("FOO.EXP", c.file);
    std::string before = c.file.empty() ? "" : readfile("FOO.EXP");
    RunResult r = hklpack(c.args, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 2);
    // None of the refusals writes to the existing file, not even the version-7 one.
    if (!c.file.empty()) { EXPECT_EQ(readfile("FOO.EXP"), before); }
    EXPECT_FALSE(exists("FOO.LST"));
  }
  // The incomplete file stops DIFCON's start in the same way.
  ScratchDir dir("rs");
  // Without the closing record the file is incomplete, whatever the program name.
  kvel::test::writeexp("FOO.EXP", {COMPLETE[0], COMPLETE[1]});
  RunResult r = driver({"foo"}, "", "DIFCON", "NEW");
  EXPECT_EQ(r.out, " *** ERROR - Experiment file is incomplete ***\n");
  EXPECT_EQ(r.err, INCOMPLETESTOP);
}

TEST(RunStart, OlderVersionIsWarnedAboutThenConverted) {
  ScratchDir dir("rs");
  // A version-5 file still carrying its date. The conversion rewrites the record as "    6" with
  // the date gone.
  kvel::test::writeexp("FOO.EXP", version("    5     Sat Mar  7 09:05:03 2026"));
  RunResult r = hklpack({"foo"});
  const std::string want = OLDWARN + "The EXP file was converted to version 6\n" + BANNERSTART;
  EXPECT_EQ(r.out.substr(0, want.size()), want);
  EXPECT_EQ(r.status, 2);
  auto recs = readexprecords("FOO.EXP");
  ASSERT_GE(recs.size(), 1u);
  EXPECT_EQ(recs[0], std::make_pair(std::string("     VERSION"), pad("    6", 68)));

  // A file without "     VERSION" is of version 0 and gets the record.
  ScratchDir dir0("rs");
  // Only the title and the closing record, so there is no version record to read.
  kvel::test::writeexp("FOO.EXP", {COMPLETE[1], COMPLETE[2]});
  r = hklpack({"foo"});
  const std::string want0 =
      " **** WARNING *****   This is an old EXP file\n  It is version   0 and current files are version   6\n"
      " Use ARRANG to convert it.\nThe EXP file was converted to version 6\n" +
      BANNERSTART;
  EXPECT_EQ(r.out.substr(0, want0.size()), want0);
  bool found = false;
  // found takes the result of the last VERSION record seen, so a stale second VERSION record would
  // fail the test.
  for (const auto& [k, t] : readexprecords("FOO.EXP"))
    if (k == "     VERSION") found = t == pad("    6", 68);
  EXPECT_TRUE(found);
}

TEST(RunStart, ReadModeKeepsAnOlderFileUnconverted) {
  ScratchDir dir("rs");
  kvel::test::writeexp("FOO.EXP", version("    5"));
  std::string before = readfile("FOO.EXP");
  // The file is unchanged after the READ run, so the NOTNEEDED run starts from the same bytes.
  for (const char* mode : {"READ", "NOTNEEDED"}) {
    RunResult r = driver({"foo"}, "", "X", mode);
    EXPECT_EQ(r.out, OLDWARN + units(11, 12, 0, "FOO.EXP", "FOO.LST")) << mode;
    EXPECT_EQ(readfile("FOO.EXP"), before) << mode;
  }
}

TEST(RunStart, ReformattingOfAnIncompleteFileIsOfferedToArrangOnly) {
  // A file of 80-byte records: read as 82-byte records it has no closing record.
  std::string eighty;
  // Three 80-byte records without line ends make 240 bytes. Read in 82-byte steps, that is two
  // records plus 76 bytes, and the closing key is no longer at a record start.
  for (const auto& [k, t] : COMPLETE) eighty += pad(k, 12) + pad(t, 68);
  {
    ScratchDir dir("rs");
    writefile("FOO.EXP", eighty);
    // ARRANG gets the reformat question. Answering "n" stops the run and leaves the 80-byte file
    // unchanged.
    RunResult r = driver({"foo"}, "n\n", "ARRANG", "SHARED");
    EXPECT_EQ(r.out, " *** ERROR - Experiment file is incomplete ***\n Do you wish to try reformatting it (Y/<N>)? >");
    EXPECT_EQ(r.err, STRTRNSTOP);
    EXPECT_EQ(readfile("FOO.EXP"), eighty);
  }
  {
    ScratchDir dir("rs");
    writefile("FOO.EXP", eighty);
    RunResult r = driver({"foo"}, "y\n", "ARRANG", "SHARED");
    const std::string tail = units(11, 12, 0, "FOO.EXP", "FOO.LST");
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.err, "");
    // Reformatting keeps the original bytes in FOO.CRP and rewrites FOO.EXP as three proper
    // records, closing record last.
    EXPECT_EQ(readfile("FOO.CRP"), eighty);
    ASSERT_EQ(readexprecords("FOO.EXP").size(), 3u);
    EXPECT_EQ(readexprecords("FOO.EXP")[2].first, "ZZZZZZZZZZZZ");
  }
  {
    // Still no closing record after reformatting.
    ScratchDir dir("rs");
    // 160 bytes are the version and title records only, so even after reformatting there is no
    // closing record.
    std::string noclose = eighty.substr(0, 160);
    writefile("FOO.EXP", noclose);
    RunResult r = driver({"foo"}, "y\n", "ARRANG", "SHARED");
    const std::string tail = " *** ERROR - Experiment file is still incomplete ***\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.err, INCOMPLETESTOP);
  }
}

TEST(RunStart, RefinrNeedsAHistogramForLeastSquares) {
  struct Case {
    const char* codes;
    bool data;
  } cases[] = {{"  PXC* SXCX ", false}, {"  PXC* SXCD ", true}, {"  PXC* SXC  ", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codes);
    ScratchDir dir("rs");
    Records recs = COMPLETE;
    // Both records go before the closing record, which must stay last.
    recs.insert(recs.begin() + 2, {{" EXPR  NHST ", "    2"}, {" EXPR  HTYP1", c.codes}});
    kvel::test::writeexp("FOO.EXP", recs);
    RunResult r = driver({"foo"}, "", "REFINR", "SHARED");
    // Only the codes ending in "X" leave REFINR without least-squares data; "D" or a blank in that
    // place lets it start.
    if (c.data) {
      EXPECT_EQ(r.out, units(11, 12, 0, "FOO.EXP", "FOO.LST"));
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, " *** ERROR - No data available for least squares\n");
      EXPECT_EQ(r.err, INCOMPLETESTOP);
    }
  }
}

TEST(RunStart, CopyModeCompactsTheFileKeepingABackup) {
  ScratchDir dir("rs");
  Records recs = COMPLETE;
  // A record keyed with twelve tildes and no text is placed before the closing record. After the
  // COPY start the file has three records again, so this record is gone.
  recs.insert(recs.begin() + 2, {std::string(12, '~'), ""});
  kvel::test::writeexp("FOO.EXP", recs);
  std::string before = readfile("FOO.EXP");
  RunResult r = driver({"foo"}, "", "X", "COPY");
  EXPECT_EQ(r.err, "");
  const std::string tail = "EXPFILE=FOO.EXP LISTFILE=FOO.LST\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  // The backup FOO.O01 holds the file byte for byte as it was before compaction, and no FOO.NEW is
  // left behind.
  EXPECT_EQ(readfile("FOO.O01"), before);
  EXPECT_EQ(readexprecords("FOO.EXP").size(), 3u);
  EXPECT_FALSE(exists("FOO.NEW"));
}

}  // namespace
}  // namespace kvel::test
