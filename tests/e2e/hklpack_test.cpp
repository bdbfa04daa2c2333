// HKLPACK end to end: the real program in a scratch folder with a small experiment file and
// reflection list; the transcript (load and current dates masked), standard error, the exit
// status, the bytes of the reflection files and the records of the experiment file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

std::string blanks(std::size_t n) { return std::string(n, ' '); }

// Load dates of the banner and current dates of page headings become <DATE>.
std::string maskdates(const std::string& out) {
  static const std::regex load("Distributed on [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] \\d\\d:\\d\\d:\\d\\d \\d{4}");
  static const std::regex now("Version MacOSX [A-Z][a-z]{2} [ 0-9][0-9] \\d\\d:\\d\\d:\\d\\d \\d{4} Page");
  std::string r = std::regex_replace(out, load, "Distributed on <DATE>                  ");
  return std::regex_replace(r, now, "Version MacOSX <DATE>               Page");
}

std::string framed(int l0, const std::string& inner) { return blanks(l0) + "|" + inner + "|"; }

// The banner of HKLPACK, date masked, credit lines as the program prints them.
std::string banner(const std::string& printed) {
  const std::string msg = "Program for converting single crystal reflection data to binary";
  const std::string dash = framed(7, std::string(65, '-'));
  std::string b = "\n" + dash + "\n" + framed(7, blanks(18) + "Program HKLPACK Version MacOSX" + blanks(17)) + "\n" +
                  framed(7, " " + msg + " ") + "\n" +
                  framed(7, blanks(13) + "Distributed on <DATE>                  " + blanks(13)) + "\n" + dash + "\n\n";
  // The credit box: nine lines, checked for its frame here and taken from the transcript.
  std::size_t at = b.size();
  std::string box;
  std::size_t p = at;
  for (int i = 0; i < 8 && p < printed.size(); ++i) {
    std::size_t e = printed.find('\n', p);
    if (e == std::string::npos) break;
    box += printed.substr(p, e - p + 1);
    p = e + 1;
  }
  const std::string border = blanks(8) + "|" + std::string(63, '-') + "|\n";
  EXPECT_EQ(box.substr(0, border.size()), border);
  EXPECT_EQ(box.size(), 7u * 74u + 1u);  // seven 73-column lines and the empty line after
  return b + box;
}

std::string E(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%15.8E", static_cast<double>(v));
  return buf;
}

// One RAS line: h k l as F10.5, two integers as I3 and I7, 31 reals (words 6-36) as 1PE15.8.
struct Refl {
  float h, k, l;
  int w4, w5;
  std::vector<float> w;  // words 6.. (missing ones 0)
};
std::string rasline(const Refl& r) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%10.5f%10.5f%10.5f%3d%7d", static_cast<double>(r.h), static_cast<double>(r.k),
                static_cast<double>(r.l), r.w4, r.w5);
  std::string s = buf;
  for (int i = 0; i < 31; ++i) s += E(i < static_cast<int>(r.w.size()) ? r.w[static_cast<std::size_t>(i)] : 0.0f);
  return s + "\n";
}
// Reflection number N of a test list: distinct values in every word.
Refl refl(int n) {
  Refl r{static_cast<float>(n), static_cast<float>(-n), static_cast<float>(n % 3), n, 11211, {}};
  for (int k = 6; k <= 36; ++k) r.w.push_back(static_cast<float>(n) * 1000.0f + static_cast<float>(k) + 0.5f);
  return r;
}
std::string ras(int from, int to) {
  std::string s;
  for (int n = from; n <= to; ++n) s += rasline(refl(n));
  return s;
}

std::vector<std::uint32_t> words(const std::string& bytes, int nwords, int rec) {
  std::vector<std::uint32_t> w;
  for (int i = 0; i < nwords; ++i) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
      v = (v << 8) | static_cast<unsigned char>(bytes.at(static_cast<std::size_t>(4 * (nwords * (rec - 1) + i) + k)));
    w.push_back(v);
  }
  return w;
}

// File FILE holds the reflections FROM.. of the test list, one NWORDS-word record each.
void expectrefs(const std::string& file, int nwords, int from, int count) {
  std::string b = readfile(file);
  ASSERT_EQ(b.size(), static_cast<std::size_t>(4 * nwords * count)) << file;
  for (int rec = 1; rec <= count; ++rec) {
    Refl r = refl(from + rec - 1);
    auto w = words(b, nwords, rec);
    EXPECT_EQ(real(w[0]), r.h) << file << " " << rec;
    EXPECT_EQ(real(w[1]), r.k) << file << " " << rec;
    EXPECT_EQ(real(w[2]), r.l) << file << " " << rec;
    EXPECT_EQ(static_cast<int>(w[3]), r.w4) << file << " " << rec;
    EXPECT_EQ(static_cast<int>(w[4]), r.w5) << file << " " << rec;
    for (int k = 6; k <= nwords; ++k) EXPECT_EQ(real(w[k - 1]), r.w[k - 6]) << file << " " << rec << " word " << k;
  }
}

bool hasrecord(const std::string& exp, const std::string& key) {
  for (const auto& [k, t] : readexprecords(exp))
    if (k == key) return true;
  return false;
}
std::string recordtext(const std::string& exp, const std::string& key) {
  for (const auto& [k, t] : readexprecords(exp))
    if (k == key) return t;
  return "<missing>";
}

const std::string TITLE = "  Packing test";
Records experiment(const Records& middle) {
  Records r = {{"     VERSION", "    6     Sat Mar  7 09:05:03 2026"}, {"      DESCR ", TITLE}};
  r.insert(r.end(), middle.begin(), middle.end());
  r.push_back({"ZZZZZZZZZZZZ", "  Last EXP file record"});
  return r;
}

RunResult hklpack(const std::vector<std::string>& args = {"FOO"}, const std::string& input = "",
                  const std::vector<std::string>& env = {}) {
  return kvel::test::run(kvel::test::program("HKLPACK"), args, input, env);
}

// Everything HKLPACK prints up to and including the histogram count.
std::string head(const RunResult& r, int nhst, const std::string& history = "") {
  std::string out = maskdates(r.out);
  return banner(out) + " Experiment title:\n" + blanks(10) + pad(TITLE.substr(2), 68) + "\n" + history +
         " There are " + (nhst < 10 ? " " : "") + std::to_string(nhst) + " histograms\n";
}

const std::string DONE = " Conversion complete for this histogram\n";
const std::string PUTBACK = " The experiment file FOO.EXP and its reflection files are put back as they were before this run\n";
// The line counting the N reflections of histogram H.
std::string integrated(int n, int h) {
  char buf[96];
  std::snprintf(buf, sizeof buf, " There are %5d integrated reflections for Histogram%3d\n", n, h);
  return buf;
}
const std::string KEPT = " The reflections written so far are kept; the histogram's NREFF record stays.\n";

TEST(Hklpack, PowderThenTwoSingleCrystalHistogramsTakeTheListInOrder) {
  ScratchDir dir("hkl");
  kvel::test::writeexp("FOO.EXP", experiment({{" EXPR  NHST ", "    3"},
                                              {" EXPR  HTYP1", "  PXC  SXC  SXCI "},
                                              {"HST  2 NREF ", "    2"},
                                              {"HST  2 NREFF", "    2"},
                                              {"HST  3 NREF ", "    3"},
                                              {"HST  3 NREFF", "    3"}}));
  writefile("FOO.RAS", ras(1, 5) + ras(6, 7));  // two lines more than the counts take
  writefile("FOO.S03", std::string(144 * 9, '\xff'));  // an old file: replaced
  RunResult r = hklpack();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(maskdates(r.out), head(r, 3) +
                                  " Histogram no.   1 is not a single crystal histogram; no conversion done\n" +
                                  integrated(2, 2) + DONE + integrated(3, 3) + DONE);
  expectrefs("FOO.S02", 36, 1, 2);
  expectrefs("FOO.S03", 36, 3, 3);
  EXPECT_FALSE(kvel::test::exists("FOO.S01"));
  EXPECT_FALSE(hasrecord("FOO.EXP", "HST  2 NREFF"));
  EXPECT_FALSE(hasrecord("FOO.EXP", "HST  3 NREFF"));
  EXPECT_EQ(recordtext("FOO.EXP", "HST  2REFLEN"), pad("   36", 68));
  EXPECT_EQ(recordtext("FOO.EXP", "HST  3REFLEN"), pad("   36", 68));
  // The deleted records are overwritten in place, the REFLEN records appended, so the file
  // keeps its other records' bytes.
  auto recs = readexprecords("FOO.EXP");
  ASSERT_EQ(recs.size(), 11u);
  EXPECT_EQ(recs[5], std::make_pair(std::string(12, '~'), blanks(68)));
  EXPECT_EQ(recs[7], std::make_pair(std::string(12, '~'), blanks(68)));
  EXPECT_EQ(recs[8].first, "ZZZZZZZZZZZZ");
  EXPECT_EQ(recs[9].first, "HST  2REFLEN");
  // The listing file of a command-line name is opened but HKLPACK writes nothing into it.
  ASSERT_TRUE(kvel::test::exists("FOO.LST"));
  EXPECT_EQ(readfile("FOO.LST"), "");
}

TEST(Hklpack, HistogramWithoutCountIsPassedOverAndOneOfZeroGetsNoFile) {
  ScratchDir dir("hkl");
  kvel::test::writeexp("FOO.EXP", experiment({{" EXPR  NHST ", "    3"},
                                              {" EXPR  HTYP1", "  SXC  SXC  SXC  "},
                                              {"HST  1 NREFF", "    9"},
                                              {"HST  2 NREF ", "    0"},
                                              {"HST  2 NREFF", "    9"},
                                              {"HST  3 NREF ", "    1"},
                                              {"HST  3 NREFF", "    1"}}));
  writefile("FOO.RAS", ras(1, 1));
  writefile("FOO.S02", "old file");
  RunResult r = hklpack();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(maskdates(r.out), head(r, 3) + integrated(1, 3) + DONE);
  EXPECT_TRUE(hasrecord("FOO.EXP", "HST  1 NREFF"));   // no count: kept
  EXPECT_FALSE(hasrecord("FOO.EXP", "HST  2 NREFF"));  // count 0: deleted
  EXPECT_EQ(readfile("FOO.S02"), "old file");           // and its old file kept
  EXPECT_FALSE(hasrecord("FOO.EXP", "HST  2REFLEN"));
  EXPECT_FALSE(kvel::test::exists("FOO.S01"));
  expectrefs("FOO.S03", 36, 1, 1);  // the first line went to histogram 3
}

TEST(Hklpack, MergedHistogramGets88ByteRecordsAndNoReflen) {
  ScratchDir dir("hkl");
  kvel::test::writeexp("FOO.EXP", experiment({{" EXPR  NHST ", "    2"},
                                              {" EXPR  HTYP1", "  SXC  SXC  "},
                                              {"HST  1 NREF ", "    2"},
                                              {"HST  1 NREFM", "    2"},
                                              {"HST  2 NREF ", "    1"}}));
  writefile("FOO.RAS", ras(1, 3));
  RunResult r = hklpack();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(maskdates(r.out), head(r, 2) + integrated(2, 1) + DONE + integrated(1, 2) + DONE);
  expectrefs("FOO.M01", 22, 1, 2);  // words 23-36 of the lines are read but not stored
  expectrefs("FOO.S02", 36, 3, 1);
  EXPECT_FALSE(hasrecord("FOO.EXP", "HST  1REFLEN"));
  EXPECT_EQ(recordtext("FOO.EXP", "HST  2REFLEN"), pad("   36", 68));
}

TEST(Hklpack, FieldsReadByTheirDescriptors) {
  // Field k of the 31 E15.8 fields is word k + 5 in columns 26 + 15k .. 40 + 15k.
  auto field = [](std::string line, int k, const std::string& v) {
    line.replace(static_cast<std::size_t>(25 + 15 * k), 15, pad(std::string(15 - v.size(), ' ') + v, 15));
    return line;
  };
  const std::string zero = rasline(Refl{0, 0, 0, 0, 0, {}});
  const std::string base = zero.substr(0, zero.size() - 1);
  struct Case {
    std::string line;
    int word;
    float value;
  } cases[] = {
      {field(base, 1, "1.5"), 6, 0.15f},                  // no exponent: divided by 10 under 1P
      {field(base, 1, "1.5E+00"), 6, 1.5f},               // an exponent is taken as written
      {field(base, 31, "-2.25E-01"), 36, -0.225f},        // the last field, columns 491-505
      {field(base, 2, ""), 7, 0.0f},                      // a blank field reads as 0
      {"    100000" + base.substr(10), 1, 1.0f},          // F10.5 without point: five decimals
      {"    -2.5  " + base.substr(10), 1, -2.5f},
      {base.substr(0, 40), 6, 0.0f},                      // columns past the line's end are blank
      {base.substr(0, 40), 5, 0.0f},
      {base.substr(0, 30) + " -1" + base.substr(33), 4, 0.0f},  // word 4 is an integer: checked below
  };
  for (const auto& c : cases) {
    ScratchDir dir("hkl");
    kvel::test::writeexp("FOO.EXP", experiment({{" EXPR  NHST ", "    1"},
                                                {" EXPR  HTYP1", "  SXC  "},
                                                {"HST  1 NREF ", "    1"}}));
    writefile("FOO.RAS", c.line + "\n");
    RunResult r = hklpack();
    ASSERT_EQ(r.status, 0) << c.line;
    ASSERT_EQ(r.err, "");
    std::string b = readfile("FOO.S01");
    ASSERT_EQ(b.size(), 144u) << r.out;
    auto w = words(b, 36, 1);
    if (c.word == 4)
      EXPECT_EQ(static_cast<int>(w[3]), -1);
    else if (c.word == 5)
      EXPECT_EQ(static_cast<int>(w[4]), 0);
    else
      EXPECT_FLOAT_EQ(real(w[static_cast<std::size_t>(c.word - 1)]), c.value) << c.line;
  }
}

TEST(Hklpack, ExperimentWithoutHistogramCount) {
  ScratchDir dir("hkl");
  kvel::test::writeexp("FOO.EXP", experiment({}));
  writefile("FOO.RAS", "");
  RunResult r = hklpack();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(maskdates(r.out), head(r, 0));
  // The RAS file must exist even then.
  std::remove("FOO.RAS");
  r = hklpack();
  EXPECT_EQ(maskdates(r.out), head(r, 0) + " *** ERROR - Reflection list FOO.RAS cannot be opened: No such file or directory\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
}

TEST(Hklpack, ShowsTheLastHistoryRecordAndWritesNone) {
  ScratchDir dir("hkl");
  Records recs = experiment({{" EXPR  NHST ", "    0"}});
  recs.insert(recs.begin() + 2, {"    HSTRY  1", " DIFCON  MacOSX Mar  7 09:12:41 2026"});
  recs.insert(recs.begin() + 3, {"    HSTRY  2", " DIFCON  MacOSX Mar  9 14:30:07 2026"});
  kvel::test::writeexp("FOO.EXP", recs);
  std::string before = readfile("FOO.EXP");
  writefile("FOO.RAS", "");
  RunResult r = hklpack();
  EXPECT_EQ(maskdates(r.out),
            head(r, 0, " The last history record is :\n " + pad("    HSTRY  2 DIFCON  MacOSX Mar  9 14:30:07 2026", 80) + "\n"));
  EXPECT_EQ(readfile("FOO.EXP"), before);
}

TEST(Hklpack, PageLengthFromLenpageBreaksTheTerminalPages) {
  ScratchDir dir("hkl");
  Records recs = experiment({});
  recs.insert(recs.begin() + 2, {"    HSTRY  1", " DIFCON  MacOSX Mar  7 09:12:41 2026"});
  kvel::test::writeexp("FOO.EXP", recs);
  writefile("FOO.RAS", "");
  const std::string hist = " The last history record is :\n " + pad("    HSTRY  1 DIFCON  MacOSX Mar  7 09:12:41 2026", 80) + "\n";
  auto heading = [](int page) {
    return "1" + blanks(66) + " HKLPACK  Version MacOSX <DATE>               Page   " + std::to_string(page) + "\n\n";
  };
  // 20 lines: the banner (15 lines) and the history (2) fit on the first page.
  RunResult r = hklpack({"FOO"}, "", {"LENPAGE=20"});
  EXPECT_EQ(maskdates(r.out), head(r, 0, hist));
  // "100" gives 10 lines: a heading after the banner, and another before the history.
  r = hklpack({"FOO"}, "", {"LENPAGE=100"});
  std::string out = maskdates(r.out);
  std::string b = banner(out);
  EXPECT_EQ(out, b + heading(1) + " Experiment title:\n" + blanks(10) + pad(TITLE.substr(2), 68) + "\n" + heading(2) +
                     hist + " There are  0 histograms\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Hklpack, TypedNameListsOnTheTerminalAndOpensNoListingFile) {
  ScratchDir dir("hkl");
  kvel::test::writeexp("FOO.EXP", experiment({}));
  writefile("FOO.RAS", "");
  RunResult r = hklpack({}, "foo\n");
  const std::string prompt = " Enter the experiment name for HKLPACK >";
  ASSERT_EQ(r.out.substr(0, prompt.size()), prompt);
  RunResult tail{r.status, r.out.substr(prompt.size()), r.err};
  EXPECT_EQ(maskdates(tail.out), head(tail, 0));
  EXPECT_FALSE(kvel::test::exists("FOO.LST"));
}

// Line 4 of the test list with COLS (1-based, as many columns as TEXT) replaced by TEXT.
std::string withfield(std::size_t col, const std::string& text) {
  std::string l = ras(4, 4);
  return l.replace(col - 1, text.size(), text);
}

// A list that ends early or holds a line that does not read, a blank line, or a field that is
// no finite REAL, stops naming the file and the line. The run is undone whole: the one that
// failed keeps its old reflection file (or still has none) and its NREFF record, and so do
// the histograms before it; the experiment file is as it was. The note names that
// histogram's own file, whether or not its first line was read.
TEST(Hklpack, ShortOrBadReflectionListStopsNamingFileAndLine) {
  const std::string at4 = " *** ERROR - Reflection list FOO.RAS, line 4: ";
  struct Case {
    const char* name;
    std::string line;  // line AT of the list of 5 (the second of histogram 2), "" for none from it on
    std::string message;
    int at = 4;
  } cases[] = {
      {"short", "", " *** ERROR - Reflection list FOO.RAS, line 5: the list ends before reflection 3 of the 3 of histogram 2", 5},
      {"blank", blanks(505) + "\n", at4 + "is blank"},
      {"empty", "\n", at4 + "is blank"},
      {"first of histogram 2 blank", blanks(12) + "\n", " *** ERROR - Reflection list FOO.RAS, line 3: is blank", 3},
      {"first of histogram 2 letters", "   1.0abc " + ras(3, 3).substr(10),
       " *** ERROR - Reflection list FOO.RAS, line 3: does not fit the layout (3F10.5,I3,I7,1P31E15.8)", 3},
      {"letters", "   1.0abc " + ras(4, 4).substr(10), at4 + "does not fit the layout (3F10.5,I3,I7,1P31E15.8)"},
      {"NaN h", withfield(1, "       NaN"), at4 + "columns 1-10 hold \"NaN\", which is not a finite REAL"},
      {"Inf l", withfield(21, "       Inf"), at4 + "columns 21-30 hold \"Inf\", which is not a finite REAL"},
      {"-Infinity word 6", withfield(41, "      -Infinity"), at4 + "columns 41-55 hold \"-Infinity\", which is not a finite REAL"},
      {"nan word 21", withfield(41 + 15 * 15, "            nan"), at4 + "columns 266-280 hold \"nan\", which is not a finite REAL"},
      {"overflow word 36", withfield(491, "        1.0E+99"), at4 + "columns 491-505 hold \"1.0E+99\", which is not a finite REAL"},
      {"overflow k", withfield(11, "  1.0E+39 "), at4 + "columns 11-20 hold \"1.0E+39\", which is not a finite REAL"},
  };
  for (bool old : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (old ? ", with an old file" : ""));
      ScratchDir dir("hkl");
      kvel::test::writeexp("FOO.EXP", experiment({{" EXPR  NHST ", "    2"},
                                                  {" EXPR  HTYP1", "  SXC  SXC  "},
                                                  {"HST  1 NREF ", "    2"},
                                                  {"HST  1 NREFF", ""},
                                                  {"HST  2 NREF ", "    3"},
                                                  {"HST  2 NREFF", ""},
                                                  {"HST  2REFLEN", "   32"}}));
      const std::string oldfile(128 * 7, '\x5a');
      if (old) writefile("FOO.S02", oldfile);
      std::string list;
      for (int n = 1; n <= 5; ++n) list += n == c.at ? c.line : ras(n, n);
      writefile("FOO.RAS", list);
      const std::string expbefore = readfile("FOO.EXP");
      RunResult r = hklpack();
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "");
      const std::string note = old ? " The reflection file FOO.S02 is left as it was" : " No reflection file FOO.S02 is written";
      EXPECT_EQ(maskdates(r.out), head(r, 2) + integrated(2, 1) + DONE + integrated(3, 2) + c.message + "\n" + note +
                                      "; the histogram's NREFF record stays.\n" + PUTBACK);
      EXPECT_FALSE(kvel::test::exists("FOO.S01"));
      EXPECT_EQ(readfile("FOO.EXP"), expbefore);
      EXPECT_EQ(kvel::test::exists("FOO.S02"), old);
      if (old) { EXPECT_EQ(readfile("FOO.S02"), oldfile); }
      EXPECT_EQ(tempfiles(), "");
    }
  }
  // The first line of the list, before any reflection file was opened.
  ScratchDir dir("hkl");
  kvel::test::writeexp("FOO.EXP", experiment({{" EXPR  NHST ", "    1"}, {" EXPR  HTYP1", "  SXC "}, {"HST  1 NREF ", "    2"}}));
  writefile("FOO.RAS", "\n" + ras(2, 3));
  RunResult r = hklpack();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(maskdates(r.out), head(r, 1) + integrated(2, 1) + " *** ERROR - Reflection list FOO.RAS, line 1: is blank\n" +
                                  " No reflection file FOO.S01 is written.\n" + PUTBACK);
  EXPECT_FALSE(kvel::test::exists("FOO.S01"));
}

// A line longer than the reader keeps is packed from its first columns; a line longer than any
// list holds, or a list that is an endless line (/dev/zero), stops the run naming file and
// line, as other faults of the list do (the endless one in bounded memory: each line read
// keeps a bounded number of columns), and no reflection file is written for the histogram.
TEST(Hklpack, LongLinesKeepTheirColumnsAndOverlongOnesStop) {
  const std::string first = ras(1, 1).substr(0, ras(1, 1).size() - 1);
  struct Case {
    const char* name;
    std::string ras;  // "" for a link to /dev/zero
    std::string message;
  } cases[] = {
      {"long", first + std::string(6000, 'x') + "\r\n" + ras(2, 3), ""},
      {"over-long", ras(1, 1) + std::string(70000, ' ') + "\n" + ras(3, 3),
       " *** ERROR - Reflection list FOO.RAS, line 2: is longer than 65536 characters\n"},
      {"endless", "", " *** ERROR - Reflection list FOO.RAS, line 1: is longer than 65536 characters\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("hkl");
    kvel::test::writeexp("FOO.EXP", experiment({{" EXPR  NHST ", "    1"},
                                                {" EXPR  HTYP1", "  SXC  "},
                                                {"HST  1 NREF ", "    3"},
                                                {"HST  1 NREFF", ""}}));
    if (c.ras.empty())
      ASSERT_EQ(::symlink("/dev/zero", "FOO.RAS"), 0);
    else
      writefile("FOO.RAS", c.ras);
    RunResult r = hklpack();
    EXPECT_EQ(r.err, "");
    const std::string want = head(r, 1) + integrated(3, 1) + (c.message.empty() ? DONE : c.message);
    EXPECT_EQ(maskdates(r.out).substr(0, want.size()), want);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0);
      expectrefs("FOO.S01", 36, 1, 3);
      EXPECT_FALSE(hasrecord("FOO.EXP", "HST  1 NREFF"));
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_FALSE(kvel::test::exists("FOO.S01"));
      EXPECT_TRUE(hasrecord("FOO.EXP", "HST  1 NREFF"));
    }
  }
}

TEST(Hklpack, CountRecordThatDoesNotReadIsRefused) {
  for (const char* text : {"  abc", " 12.5"}) {
    SCOPED_TRACE(text);
    ScratchDir dir("hkl");
    kvel::test::writeexp("FOO.EXP", experiment({{" EXPR  NHST ", "    1"},
                                                {" EXPR  HTYP1", "  SXC  "},
                                                {"HST  1 NREF ", text},
                                                {"HST  1 NREFF", ""}}));
    writefile("FOO.RAS", ras(1, 1));
    RunResult r = hklpack();
    EXPECT_EQ(r.status, 2);
    std::string want = " *** ERROR - The record \"HST  1 NREF \" of the experiment file FOO.EXP";
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
    EXPECT_FALSE(kvel::test::exists("FOO.S01"));
    EXPECT_TRUE(hasrecord("FOO.EXP", "HST  1 NREFF"));
  }
}

// A write that fails (here: the file size limit, as a full disk would) stops the run naming
// the reflection file and the reason instead of reporting the histogram as converted; the
// old file, the REFLEN record and the NREFF record stay as they were.
TEST(Hklpack, FailedReflectionWriteStopsAndKeepsTheOldFile) {
  ScratchDir dir("hkl");
  kvel::test::writeexp("FOO.EXP", experiment({{" EXPR  NHST ", "    1"},
                                              {" EXPR  HTYP1", "  SXC  "},
                                              {"HST  1 NREF ", " 8000"},
                                              {"HST  1 NREFF", ""}}));
  const std::string oldfile(144 * 10, 'Q');
  writefile("FOO.S01", oldfile);
  std::string list;
  for (int n = 0; n < 8000; ++n) list += rasline(refl(n % 999 + 1));  // word 4 is an I3
  writefile("FOO.RAS", list);
  const std::string expbefore = readfile("FOO.EXP");
  // 8 KiB: the experiment file fits, the 8000 records of 144 bytes (more than one block of
  // the new file) do not.
  RunResult r = kvel::test::run("/bin/bash", {"-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" FOO", kvel::test::program("HKLPACK")}, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  std::string out = maskdates(r.out);
  std::string want = head(r, 1) + integrated(8000, 1);
  ASSERT_EQ(out.substr(0, want.size()), want);
  std::string rest = out.substr(want.size());
  std::regex failed(R"( \*\*\* ERROR - Reflection (\d+) of histogram 1 could not be written to FOO\.S01: File too large
)" + std::string(" The reflection file FOO\\.S01 is left as it was; the histogram's NREFF record stays\\.\n") +
                    " The experiment file FOO\\.EXP and its reflection files are put back as they were before this run\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(rest, m, failed)) << rest;
  // Written in blocks: the failure shows when a block does not fit.
  EXPECT_GT(std::stoi(m[1]), 8192 / 144);
  EXPECT_LE(std::stoi(m[1]), 8000);
  EXPECT_EQ(readfile("FOO.S01"), oldfile);
  EXPECT_EQ(readfile("FOO.EXP"), expbefore);
  EXPECT_EQ(tempfiles(), "");
}

TEST(Hklpack, ExampleOfTheSourceTreePacks) {
  ScratchDir dir("hkl");
  for (const char* f : {"HKLDEMO.EXP", "HKLDEMO.RAS"})
    writefile(f, readfile(kvel::test::sourcedir() + "/examples/" + f));
  RunResult r = hklpack({"hkldemo"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(" Histogram no.   2 is not a single crystal histogram; no conversion done\n"), std::string::npos);
  EXPECT_EQ(readfile("HKLDEMO.S01").size(), 4u * 144u);
  EXPECT_EQ(readfile("HKLDEMO.S03").size(), 3u * 144u);
  EXPECT_EQ(readfile("HKLDEMO.M04").size(), 2u * 88u);
  for (const char* k : {"HST  1 NREFF", "HST  3 NREFF", "HST  4 NREFF"}) EXPECT_FALSE(hasrecord("HKLDEMO.EXP", k)) << k;
}

}  // namespace
}  // namespace kvel::test
