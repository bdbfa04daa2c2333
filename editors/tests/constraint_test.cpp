// The constraint editor's record handling, listing and answer parsing, in process: the set is
// written to and read from a scratch experiment file, whose records are checked afterwards.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "editors/constraint.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/isam.hpp"
#include "tests/support/support.hpp"

namespace kvel {
namespace {

using test::live;
using test::Records;

// An experiment file in a scratch folder, open in the record store on unit 21.
class ConstraintFile : public ::testing::Test {
 protected:
  static constexpr int kUnit = 21;
  void open(const Records& recs) { test::openexp(kUnit, recs); }
  void TearDown() override { closeisam(kUnit, "KEEP"); }

  // Resets every name to twelve blanks and every value to zero, so each test starts from a known
  // empty set and a load that leaves a slot untouched shows up as blank.
  void clear() {
    for (auto& c : names)
      for (auto& s : c) s = std::string(12, ' ');
    for (auto& c : values) c.fill(0.0f);
    neqv = 0;
  }
  // c and j are 1-based constraint and term numbers; the name gets a leading blank and is padded
  // to 12, the same form the loaded names take (" 1          " below).
  void setterm(int c, int j, const std::string& sel, float v) {
    names[c - 1][j - 1] = fixed(" " + sel, 12);
    values[c - 1][j - 1] = v;
  }
  // Loads the set of FS1 with the output it prints.
  std::string load() {
    // The key is passed by reference, so each call checks that it comes back at its full 12
    // characters.
    std::string key = "LEQV FS1    ";
    ::testing::internal::CaptureStdout();
    redcnst(kUnit, key, neqv, MAXEQT, names, values);
    flushall();
    EXPECT_EQ(key.size(), 12u);
    return ::testing::internal::GetCapturedStdout();
  }
  void save() {
    std::string key = "LEQV FS1    ";
    wrtcnst(kUnit, key, neqv, MAXEQT, names, values);
    EXPECT_EQ(key.size(), 12u);
  }

  // Built with the fixture, before SetUp and the test body, so the scratch folder exists when open
  // writes TEST.EXP.
  test::ScratchDir dir{"cnst"};
  int neqv = 0;
  EqvNames names;
  EqvValues values;
};

// The header holds the constraint count and the term-record counts of constraints 1 to 9; the
// counts of constraints 10 to 12 go to the count record "LEQV FS1   1". Term records hold three
// terms each, so constraint 5 (4 terms) needs 2 records and constraint 12 (27 terms) needs 9.
TEST_F(ConstraintFile, TwelveConstraintsSpanTwoCountRecordsAndReadBackAsTheSameSet) {
  open({});
  clear();
  neqv = 12;
  for (int c = 1; c <= 12; ++c) setterm(c, 1, std::to_string(c), 1.0f);
  for (int j = 2; j <= 4; ++j) setterm(5, j, std::to_string(j + 10), 0.5f * j);  // 4 terms: 2 records
  for (int j = 1; j <= MAXEQT; ++j) setterm(12, j, std::to_string(j) + ":" + std::to_string(j + 1), -j);  // 9 records
  // Constraint 7 gets the selection ALL to check that a word is stored and read back like a
  // number.
  setterm(7, 1, "ALL", 1.25f);
  save();
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["LEQV FS1    "], "   12    1    1    1    1    2    1    1    1    1");
  EXPECT_EQ(recs["LEQV FS1   1"], "    1    1    9");
  EXPECT_EQ(recs["LEQV FS1  11"], "  1             1.0000");
  EXPECT_EQ(recs["LEQV FS1  51"], "  5             1.0000 12            1.0000 13            1.5000");
  EXPECT_EQ(recs["LEQV FS1  52"], "  14            2.0000");
  EXPECT_EQ(recs["LEQV FS1  71"], "  ALL           1.2500");
  EXPECT_EQ(recs["LEQV FS1 121"], "  1:2          -1.0000 2:3          -2.0000 3:4          -3.0000");
  EXPECT_EQ(recs["LEQV FS1 129"], "  25:26       -25.0000 26:27       -26.0000 27:28       -27.0000");
  int nrec = 0;
  for (const auto& [k, t] : recs) nrec += k.compare(0, 9, "LEQV FS1 ") == 0;
  // 2 count records, one first term record per constraint (12), one more for constraint 5 and
  // eight more for constraint 12: 23 in all.
  EXPECT_EQ(nrec, 2 + 12 + 1 + 8);

  const EqvNames wnames = names;
  const EqvValues wvalues = values;
  clear();
  EXPECT_EQ(load(), "");
  EXPECT_EQ(neqv, 12);
  EXPECT_EQ(names, wnames);
  EXPECT_EQ(values, wvalues);
}

// Loading only reads, so the file stays byte for byte the same. Saving replaces the FS1 records,
// while the stray record 41 and the FS2 set stay as they were.
TEST_F(ConstraintFile, LoadingKeepsTheStoredRecordsUntilTheSetIsWrittenBack) {
  open({{"LEQV FS1    ", "    3    1    2    1"},
        {"LEQV FS1  11", "  1             1.0000 2             1.0000"},
        {"LEQV FS1  21", "  3             1.0000 4             1.0000 5             1.0000"},
        {"LEQV FS1  22", "  6             2.0000"},
        {"LEQV FS1  31", "  ALL           1.0000"},
        {"LEQV FS1  41", "  stray record not named by the header"},
        {"LEQV FS2    ", "    1    1"},
        {"LEQV FS2  11", "  ALL           1.0000"}});
  const std::string before = test::readfile("TEST.EXP");
  clear();
  load();
  EXPECT_EQ(neqv, 3);
  EXPECT_EQ(test::readfile("TEST.EXP"), before);

  // Constraint 2 removed in memory; the stored set gives way to the new one.
  names[1] = names[2];
  values[1] = values[2];
  neqv = 2;
  save();
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["LEQV FS1    "], "    2    1    1");
  EXPECT_EQ(recs["LEQV FS1  11"], "  1             1.0000 2             1.0000");
  EXPECT_EQ(recs["LEQV FS1  21"], "  ALL           1.0000");
  EXPECT_EQ(recs.count("LEQV FS1  22"), 0u);
  EXPECT_EQ(recs.count("LEQV FS1  31"), 0u);
  EXPECT_EQ(recs["LEQV FS1  41"], "  stray record not named by the header");
  EXPECT_EQ(recs["LEQV FS2    "], "    1    1");
  EXPECT_EQ(recs["LEQV FS2  11"], "  ALL           1.0000");
}

// A count of zero removes every LEQV record of the set, the header included. A constraint with no
// terms still gets one blank term record, so the header can count 1 for it.
TEST_F(ConstraintFile, AnEmptySetLeavesNoRecordsAndAConstraintWithoutTermsOneBlankRecord) {
  open({{"LEQV FS1    ", "    1    1"}, {"LEQV FS1  11", "  2             1.0000"}});
  clear();
  load();
  neqv = 0;
  save();
  for (const auto& [k, t] : live("TEST.EXP")) EXPECT_NE(k.compare(0, 5, "LEQV "), 0) << k;

  clear();
  neqv = 2;
  setterm(2, 1, "3", 1.0f);
  save();
  auto recs = live("TEST.EXP");
  ASSERT_EQ(recs.count("LEQV FS1  11"), 1u);
  EXPECT_EQ(recs["LEQV FS1  11"], "");
  EXPECT_EQ(recs["LEQV FS1    "], "    2    1    1");
}

// Old names with dashes are read as ranges, only the first dash becoming a colon ("7-8-9" gives "
// 7:8-9"). Constraint 1 claims two term records; the first is missing, so slots 0 to 2 stay blank
// and record 12 fills slots 3 and 4.
TEST_F(ConstraintFile, OldRangeNamesAndMissingTermRecords) {
  open({{"LEQV FS1    ", "    2    2    1"},
        {"LEQV FS1  12", "  2-5           1.0000 7-8-9         2.0000"},
        {"LEQV FS1  21", "  1-2           0.5000"}});
  clear();
  load();
  ASSERT_EQ(neqv, 2);
  // Term record 1 of constraint 1 is missing: its three names stay blank and end the list.
  EXPECT_EQ(names[0][0], std::string(12, ' '));
  EXPECT_EQ(names[0][3], " 2:5        ");
  EXPECT_EQ(names[0][4], " 7:8-9      ");
  EXPECT_FLOAT_EQ(values[0][4], 2.0f);
  EXPECT_EQ(names[1][0], " 1:2        ");
  EXPECT_FLOAT_EQ(values[1][0], 0.5f);
}

// The header's nine counts plus the nine count records of ten counts each give 99 constraints, so
// 150 is cut to MAXEQV. The 12 term records of constraint 1 are cut to 9.
TEST_F(ConstraintFile, CountsBeyondTheTablesAreReportedAndLoadedToTheLimits) {
  Records recs = {{"LEQV FS1    ", "  150   12    1"}, {"LEQV FS1  11", "  1             1.0000"}};
  for (int r = 1; r <= 9; ++r) recs.push_back({fmt("(A,I3)", "LEQV FS1 ", r), fmt("(10I5)", 1, 1, 1, 1, 1, 1, 1, 1, 1, 1)});
  open(recs);
  clear();
  const std::string out = load();
  EXPECT_EQ(out,
            " *** WARNING *** Constraint record \"LEQV FS1    \" claims 150 constraints; only 99 are loaded\n"
            " *** WARNING *** Constraint 1 of \"LEQV FS1 \" claims 12 term records; only 9 are loaded\n");
  EXPECT_EQ(neqv, MAXEQV);
  EXPECT_EQ(names[0][0], " 1          ");
}

// Ten constraints need count record 1 for constraint 10; without it a warning is printed, and the
// term record 101 is not loaded, so constraint 10 stays blank.
TEST_F(ConstraintFile, AMissingCountRecordIsReported) {
  open({{"LEQV FS1    ", "   10    1    1    1    1    1    1    1    1    1"}, {"LEQV FS1 101", "  4   1.0"}});
  clear();
  EXPECT_EQ(load(), " *** WARNING *** Constraint record \"LEQV FS1   1\" is missing\n");
  EXPECT_EQ(neqv, 10);
  EXPECT_EQ(names[9][0], std::string(12, ' '));
}

// The three cases are a header that is not a number, a term value with a letter, and a count
// record with a letter. Each must print the record's key and throw StopRun.
TEST_F(ConstraintFile, ARecordThatDoesNotFitItsLayoutStopsTheRunNamingIt) {
  struct Case {
    Records recs;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{{"LEQV FS1    ", "  two"}}, " *** ERROR - Constraint record \"LEQV FS1    \" does not fit its layout\n"},
      {{{"LEQV FS1    ", "    1    1"}, {"LEQV FS1  11", "  2             1.0x00"}},
       " *** ERROR - Constraint record \"LEQV FS1  11\" does not fit its layout\n"},
      {{{"LEQV FS1    ", "   11    1    1    1    1    1    1    1    1    1"}, {"LEQV FS1   1", "    1    a"}},
       " *** ERROR - Constraint record \"LEQV FS1   1\" does not fit its layout\n"},
  };
  for (const auto& c : cases) {
    // Closes the unit left open by the previous case (or the fixture) before the file is opened
    // again.
    closeisam(kUnit, "KEEP");
    open(c.recs);
    clear();
    std::string key = "LEQV FS1    ";
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(redcnst(kUnit, key, neqv, MAXEQT, names, values), StopRun) << c.message;
    flushall();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.message);
  }
}

// Only the first nine characters of the key form the prefix, followed by the constraint number in
// three columns. Continuation lines are indented 13 columns, and a constraint without terms prints
// its prefix line alone.
TEST_F(ConstraintFile, ListingPutsThreeTermsOnALineAfterThePrefixAndNumber) {
  open({});
  clear();
  neqv = 3;
  for (int j = 1; j <= 4; ++j) setterm(1, j, std::to_string(j), 1.0f);
  for (int j = 1; j <= 7; ++j) setterm(3, j, std::to_string(10 + j), -0.5f);
  ::testing::internal::CaptureStdout();
  lstcnst("LEQV FS1  12", neqv, MAXEQT, names, values);
  flushall();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            " LEQV FS1   1 1             1.0000 2             1.0000 3             1.0000\n"
            "              4             1.0000\n"
            " LEQV FS1   2\n"
            " LEQV FS1   3 11           -0.5000 12           -0.5000 13           -0.5000\n"
            "              14           -0.5000 15           -0.5000 16           -0.5000\n"
            "              17           -0.5000\n");
}

struct SeqCase {
  const char* answer;
  int max;
  // result is 0 on success and 1 on failure.
  int result, ibeg = 0, ifin = 0;  // the range is checked only on success
};

void PrintTo(const SeqCase& c, std::ostream* os) { *os << "\"" << c.answer << "\" max " << c.max; }

class SequenceAnswer : public ::testing::TestWithParam<SeqCase> {};

TEST_P(SequenceAnswer, GivesTheRangeOrFails) {
  const SeqCase& c = GetParam();
  // -7 makes an output that readseq never set stand out.
  int ibeg = -7;
  int ifin = -7;
  EXPECT_EQ(readseq(c.answer, c.max, ibeg, ifin), c.result);
  if (c.result == 0) {
    EXPECT_EQ(ibeg, c.ibeg);
    EXPECT_EQ(ifin, c.ifin);
  }
}

// The cases show that a leading "+" and trailing text after a blank are accepted, while lowercase
// "all", blanks, an empty answer, a max of 0, values above max and an overflowing number are
// refused.
INSTANTIATE_TEST_SUITE_P(Answers, SequenceAnswer,
                         ::testing::Values(SeqCase{"3       ", 4, 0, 3, 3}, SeqCase{"2:3     ", 4, 0, 2, 3},
                                           SeqCase{"ALL     ", 4, 0, 1, 4}, SeqCase{"4:4     ", 4, 0, 4, 4},
                                           SeqCase{"+2      ", 4, 0, 2, 2}, SeqCase{"1:4 junk", 4, 0, 1, 4},
                                           SeqCase{"5       ", 4, 1}, SeqCase{"0       ", 4, 1},
                                           SeqCase{"3:2     ", 4, 1}, SeqCase{"1:5     ", 4, 1},
                                           SeqCase{":3      ", 4, 1}, SeqCase{"2:      ", 4, 1},
                                           SeqCase{"1.5     ", 4, 1}, SeqCase{"abc     ", 4, 1},
                                           SeqCase{"all     ", 4, 1}, SeqCase{"        ", 4, 1},
                                           SeqCase{"", 4, 1}, SeqCase{"12345678", 99, 1},
                                           SeqCase{"1       ", 0, 1}, SeqCase{"99999999999 ", 99, 1}));

// n is the number of leading characters read. "12" with n 1 gives 1, an empty text with n 0 gives
// 0 without error, and n beyond the text's length reads the whole text.
TEST(ConstraintNumbers, SgflotxReadsTheFirstCharacters) {
  struct Case {
    const char* text;
    int n;
    float value;
    int ierr;
  };
  for (const Case& c : {Case{"2:3", 1, 2.0f, 0}, Case{"1.5", 3, 1.5f, 0}, Case{"12", 1, 1.0f, 0},
                        Case{"abc", 3, 0.0f, 1}, Case{"", 0, 0.0f, 0}, Case{"25", 9, 25.0f, 0}}) {
    int ierr = -1;
    EXPECT_FLOAT_EQ(sgflotx(c.text, c.n, ierr), c.value) << c.text;
    EXPECT_EQ(ierr, c.ierr) << c.text;
  }
}

}  // namespace
}  // namespace kvel
