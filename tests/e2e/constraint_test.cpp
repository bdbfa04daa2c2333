// The constraint editor end to end: the test driver runs it on an experiment in a scratch
// folder with the answers on standard input; the transcript and the experiment file's
// records are checked afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

const std::string kEnded = "STOP Solvent driver ended statement executed\n";
const std::string kMenu = " Enter Asolv constraint option desired (<?>,D,H,I,L,X) >";
const std::string kTerm = " Enter histogram and constraint value(<CR> to terminate) >";
const std::string kValue = " Enter constraint value >";
const std::string kNone = " There are no constraints for Asolv coefficients\n";

// The live records of the set FS1: key -> text without trailing blanks.
std::map<std::string, std::string> set1(const std::string& file) {
  std::map<std::string, std::string> m;
  for (const auto& [k, t] : readexprecords(file))
    if (k.compare(0, 9, "LEQV FS1 ") == 0) m[k] = rtrim(t);
  return m;
}

void makeexp(const Records& extra = {}) {
  Records r = {{"     VERSION", "    6"},
               {"      DESCR ", "  Constraint editor test"},
               {" EXPR  NHST ", "    3"},
               {" EXPR  HTYP1", "  PXC  PXC  SXCI"}};
  r.insert(r.end(), extra.begin(), extra.end());
  r.push_back({"ZZZZZZZZZZZZ", "  Last EXP file record"});
  writeexp("TEST.EXP", r);
}

RunResult edit(std::string_view input) {
  return run(program("drv_editors_solvent"), {"TEST", "edtcnhst", "FS1 ", "Asolv"}, input);
}

// A constraint line of the listing: "LEQV FS1 " + number, then terms of 22 columns.
std::string term(const std::string& sel, const std::string& value) {
  return " " + sel + std::string(11 - sel.size(), ' ') + " " + std::string(8 - value.size(), ' ') + value;
}

TEST(ConstraintEditor, InsertListDeleteByRangeAndRenumber) {
  ScratchDir dir("cnins");
  makeexp();
  RunResult r = edit(
      "I 1 1.0 2 1.0\n\n"
      "I 2:3 1.0\n\n"
      "I ALL 1.0\n"
      "I 4 0.5 5 0.5 6 0.5 7 -2\n\n"
      "L\nD 2:3\nL\nX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kEnded);
  const std::string c1 = " LEQV FS1   1" + term("1", "1.0000") + term("2", "1.0000") + "\n";
  const std::string c4 = " LEQV FS1   4" + term("4", "0.5000") + term("5", "0.5000") + term("6", "0.5000") + "\n" +
                         std::string(13, ' ') + term("7", "-2.0000") + "\n";
  EXPECT_EQ(r.out, kNone + kMenu +                              // I 1 1.0 2 1.0
                       kTerm +                                  // the empty line
                       kMenu + kTerm + kMenu +                  // I 2:3 1.0, empty line
                       kMenu +                                  // I ALL 1.0: no question for more terms
                       kTerm + kMenu +                          // I 4 ... 7 -2, empty line
                       c1 + " LEQV FS1   2" + term("2:3", "1.0000") + "\n" + " LEQV FS1   3" +
                       term("ALL", "1.0000") + "\n" + c4 + kMenu +
                       "  2 constraints deleted - remaining constraints renumbered\n" + kMenu + c1 +
                       " LEQV FS1   2" + term("4", "0.5000") + term("5", "0.5000") + term("6", "0.5000") + "\n" +
                       std::string(13, ' ') + term("7", "-2.0000") + "\n" + kMenu);
  EXPECT_EQ(set1("TEST.EXP"), (std::map<std::string, std::string>{
                                  {"LEQV FS1    ", "    2    1    2"},
                                  {"LEQV FS1  11", " " + term("1", "1.0000") + term("2", "1.0000")},
                                  {"LEQV FS1  21", " " + term("4", "0.5000") + term("5", "0.5000") + term("6", "0.5000")},
                                  {"LEQV FS1  22", " " + term("7", "-2.0000")},
                              }));
}

TEST(ConstraintEditor, DeleteByNumberOutOfRangeAndAll) {
  ScratchDir dir("cndel");
  makeexp({{"LEQV FS1    ", "    3    1    1    1"},
           {"LEQV FS1  11", "  1             1.0000 2             1.0000"},
           {"LEQV FS1  21", "  ALL           1.0000"},
           {"LEQV FS1  31", "  2-3           1.0000"}});
  RunResult r = edit("D 5\nD 0\nD 1\nL\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(count(r.out, " Constraints not found - none deleted\n"), 2u);
  EXPECT_HAS(r.out, "  1 constraints deleted - remaining constraints renumbered\n" + kMenu + " LEQV FS1   1" +
                        term("ALL", "1.0000") + "\n LEQV FS1   2" + term("2:3", "1.0000") + "\n" + kMenu);
  EXPECT_EQ(set1("TEST.EXP"), (std::map<std::string, std::string>{{"LEQV FS1    ", "    2    1    1"},
                                                                  {"LEQV FS1  11", " " + term("ALL", "1.0000")},
                                                                  {"LEQV FS1  21", " " + term("2:3", "1.0000")}}));

  // "D" alone asks for the sequence; ALL deletes every constraint and X then writes nothing.
  r = edit("D\nall\nL\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, kMenu + " Enter parameter constraints to be deleted >" +
                        "  2 constraints deleted - remaining constraints renumbered\n" + kMenu + kNone + kMenu);
  EXPECT_TRUE(set1("TEST.EXP").empty());
}

TEST(ConstraintEditor, SelectorRules) {
  ScratchDir dir("cnsel");
  makeexp();
  // Refused: 0, 100, 1.5 (three characters without a colon), 1:100, a word filling all six
  // characters, a word that is no number; accepted 2:3, 12 and 7: (two characters).
  RunResult r = edit("I\n0\n100\n1.5\n1:100\n123456\nab\n2:3 1.0 12 2 7: 3\n\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(count(r.out, kTerm), 8u);
  EXPECT_EQ(count(r.out, kValue), 0u);
  EXPECT_EQ(set1("TEST.EXP"),
            (std::map<std::string, std::string>{
                {"LEQV FS1    ", "    1    1"},
                {"LEQV FS1  11", " " + term("2:3", "1.0000") + term("12", "2.0000") + term("7:", "3.0000")}}));
}

TEST(ConstraintEditor, MultiplierTooWideForItsFieldIsWrittenWithFewerDecimalsOrAskedAgain) {
  ScratchDir dir("cnval");
  makeexp();
  // 1000 and -100 keep three and four decimals; 1E7 and -1E6 fit no form and are asked again.
  RunResult r = edit("I 2 1000 3 -100 1 1E7\n-1E6\n12345.6\n\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(count(r.out, " *** The constraint value does not fit its record in the experiment file - try again\n" + kValue), 2u);
  const std::string terms = term("2", "1000.000") + term("3", "-100.000") + term("1", "12345.60");
  EXPECT_EQ(set1("TEST.EXP")["LEQV FS1  11"], " " + terms);
  // The next run reads the values back as written and writes them again unchanged (its
  // listing may show the layout's asterisks).
  r = edit("I 3 1.0\n\nL\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " LEQV FS1   1" + term("2", "********") + term("3", "********") + term("1", "********") + "\n");
  EXPECT_EQ(set1("TEST.EXP")["LEQV FS1  11"], " " + terms);
  EXPECT_EQ(set1("TEST.EXP")["LEQV FS1  21"], " " + term("3", "1.0000"));
}

TEST(ConstraintEditor, ConstraintWithoutTermsIsKeptUntilTheNextDeletion) {
  ScratchDir dir("cnempty");
  makeexp();
  RunResult r = edit("I\n\nI 3 1.0\n\nI 4 1.0\n\nL\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " LEQV FS1   1\n LEQV FS1   2" + term("3", "1.0000") + "\n");
  auto recs = set1("TEST.EXP");
  EXPECT_EQ(recs["LEQV FS1    "], "    3    1    1    1");
  ASSERT_EQ(recs.count("LEQV FS1  11"), 1u);
  EXPECT_EQ(recs["LEQV FS1  11"], "");

  // Reloaded, it lists by number only; deleting constraint 3 drops it as well.
  r = edit("L\nD 3\nL\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " LEQV FS1   1\n LEQV FS1   2" + term("3", "1.0000") + "\n LEQV FS1   3" + term("4", "1.0000") +
                        "\n" + kMenu + "  1 constraints deleted - remaining constraints renumbered\n" + kMenu +
                        " LEQV FS1   1" + term("3", "1.0000") + "\n" + kMenu);
  EXPECT_EQ(set1("TEST.EXP"), (std::map<std::string, std::string>{{"LEQV FS1    ", "    1    1"},
                                                                  {"LEQV FS1  11", " " + term("3", "1.0000")}}));
}

TEST(ConstraintEditor, TwelveConstraintsSpanTwoCountRecordsAndReadBackAsTheSameSet) {
  ScratchDir dir("cn12");
  makeexp();
  std::string input;
  for (int c = 1; c <= 12; ++c) input += "I " + std::to_string(c) + " 1.0" + (c == 5 ? " 6 1 7 1 8 1" : "") + "\n\n";
  RunResult r = edit(input + "X\n");
  EXPECT_EQ(r.err, kEnded);
  auto recs = set1("TEST.EXP");
  EXPECT_EQ(recs.size(), 2u + 13u);
  EXPECT_EQ(recs["LEQV FS1    "], "   12    1    1    1    1    2    1    1    1    1");
  EXPECT_EQ(recs["LEQV FS1   1"], "    1    1    1");
  EXPECT_EQ(recs["LEQV FS1 121"], " " + term("12", "1.0000"));
  EXPECT_EQ(recs["LEQV FS1  52"], " " + term("8", "1.0000"));

  r = edit("L\nX\n");
  EXPECT_EQ(r.err, kEnded);
  std::string listing;
  for (int c = 1; c <= 12; ++c) {
    listing += " LEQV FS1  " + std::string(c < 10 ? " " : "") + std::to_string(c) + term(std::to_string(c), "1.0000");
    if (c == 5) listing += term("6", "1.0000") + term("7", "1.0000") + "\n" + std::string(13, ' ') + term("8", "1.0000");
    listing += "\n";
  }
  EXPECT_EQ(r.out, listing + kMenu + listing + kMenu);
  // Written back unchanged: the same live records.
  EXPECT_EQ(set1("TEST.EXP"), recs);
}

TEST(ConstraintEditor, EndOfInputInTheMiddleOfAnEditLeavesTheStoredSet) {
  ScratchDir dir("cneof");
  makeexp({{"LEQV FS1    ", "    2    1    1"},
           {"LEQV FS1  11", "  1             1.0000 2             1.0000"},
           {"LEQV FS1  21", "  ALL           1.0000"}});
  const std::string before = readfile("TEST.EXP");
  for (const char* input : {"D ALL\n", "I 3 1.0 4\n", "D 1\nI 5 1.0\n\nL\n"}) {
    RunResult r = edit(input);
    EXPECT_EQ(r.status, 2) << input;
    EXPECT_EQ(r.err.find("Solvent driver ended"), std::string::npos) << input;
    EXPECT_EQ(readfile("TEST.EXP"), before) << input;
  }
}

// An experiment file of TOTAL records whose set FS1 holds 99 one-term constraints, filled up
// with other records.
void fullexp(int total) {
  Records set = {{"LEQV FS1    ", "   99    1    1    1    1    1    1    1    1    1"}};
  for (int r = 1; r <= 9; ++r) set.push_back({"LEQV FS1   " + std::to_string(r), std::string(10 * 5, ' ')});
  for (int r = 1; r <= 9; ++r) {
    std::string t;
    for (int c = 10 * r; c <= std::min(10 * r + 9, 99); ++c) t += "    1";
    set[static_cast<std::size_t>(r)].second = t;
  }
  for (int c = 1; c <= 99; ++c) {
    const std::string n = std::to_string(c);
    set.push_back({"LEQV FS1 " + std::string(2 - n.size(), ' ') + n + "1", " " + term(std::to_string(c % 9 + 1), "1.0000")});
  }
  const int filler = total - 5 - static_cast<int>(set.size());
  for (int i = 1; i <= filler; ++i) {
    const std::string n = std::to_string(i);
    set.push_back({"FILL" + std::string(8 - n.size(), '0') + n, "  filler"});
  }
  makeexp(set);
}

// At the record limit no visit loses the set: an unchanged set is not written, a change that
// adds records the file cannot take is refused with the file as it was, and a change that
// adds none is made on a nearly full file.
TEST(ConstraintEditor, FullFileKeepsTheSet) {
  ScratchDir dir("cnfull");
  fullexp(29900);
  const std::string before = readfile("TEST.EXP");
  ASSERT_EQ(before.size(), 29900u * 82u);
  RunResult r = edit("X\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(readfile("TEST.EXP"), before);

  fullexp(29999);
  const std::string full = readfile("TEST.EXP");
  const auto set = set1("TEST.EXP");
  ASSERT_EQ(set.size(), 109u);
  // Constraint 99 replaced by one of 7 terms: 3 term records, 2 of them new.
  r = edit("D 99\nI 1 1 2 1 3 1 4 1 5 1 6 1 7 1\n\nX\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(count(r.out, " *** ERROR - file TEST.EXP holds 29999 of its 30000 records and cannot take 2 more - the "
                         "constraint set LEQV FS1 is left as it was\n"),
            1u)
      << r.out;
  EXPECT_EQ(readfile("TEST.EXP"), full);

  // Deleting constraint 1 rewrites the set in its own records and adds none.
  r = edit("D 1\nX\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HASNOT(r.out, "ERROR");
  EXPECT_EQ(readfile("TEST.EXP").size(), full.size());
  const auto after = set1("TEST.EXP");
  EXPECT_EQ(after.size(), 108u);
  EXPECT_EQ(after.at("LEQV FS1    "), "   98    1    1    1    1    1    1    1    1    1");
  EXPECT_EQ(after.count("LEQV FS1 991"), 0u);
  EXPECT_EQ(after.at("LEQV FS1  11"), set.at("LEQV FS1  21"));
  EXPECT_EQ(after.at("LEQV FS1 981"), set.at("LEQV FS1 991"));
  // The set reads back whole: the listing shows the 98 constraints.
  r = edit("X\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count(r.out, " LEQV FS1 "), 98u);
  EXPECT_EQ(set1("TEST.EXP"), after);
}

TEST(ConstraintEditor, HelpIllegalOptionAndExamples) {
  ScratchDir dir("cnhelp");
  makeexp();
  // After a help listing the menu reads a new line: the L typed after ? is dropped.
  RunResult r = edit("? L\nz\nH\nX\n");
  EXPECT_EQ(r.err, kEnded);
  const std::string help =
      " Editing Asolv constraint editing option\n"
      "  <?> - Type this help listing\n"
      "  D s - Delete constraints\n"
      "  H   - List some examples of legal constraint lists\n"
      "  I   - Insert a new constraint\n"
      "  L   - List the current set of constraints\n"
      "  X   - Exit to main constraint menu\n"
      " The sequence no. \"s\" may be n, n:m or ALL\n";
  EXPECT_EQ(r.out, kNone + kMenu + help + kMenu + " *** Illegal option - Z - try again ***\n" + help + kMenu +
                       " Examples of legal constraints\n"
                       "  ALL 1.0 - to constrain all histograms to have the same values\n"
                       "           of this coefficient\n"
                       "  2:3 1.0 - to constrain histograms 2 and 3 to have\n"
                       "           the same values of this coefficient\n"
                       "  1 1.0 2 1.0 - is equivalent to 1:2 1.0\n"
                       " Deletion of constraints is either one at a time\n"
                       "   or all at once if ALL - is given as answer\n"
                       "   Warning --- Constraint nos. change on deletions\n"
                       "\n"
                       "  Currently no checks are made to ensure that you got it right\n" +
                       kMenu);
  EXPECT_TRUE(set1("TEST.EXP").empty());
}

}  // namespace
}  // namespace kvel::test
