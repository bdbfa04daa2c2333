// The registration of atom types in an experiment's table (typins, typdel), run in process on
// a scratch experiment file with the invented atomic data fixture; answers come from a file
// put in place of standard input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "editors/composition.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/isam.hpp"
#include "tests/support/cad4gen.hpp"
#include "tests/support/support.hpp"

namespace kvel {
namespace {

using test::Records;

std::string slot(int n) { return fmt("(A,I2)", " EXPR ATYP", n); }

class AtomTypeTable : public ::testing::Test {
 protected:
  static constexpr int kUnit = 31;

  void SetUp() override { setenv("kvel", (test::sourcedir() + "/tests/fixtures/kvel").c_str(), 1); }
  void TearDown() override { closeisam(kUnit, "KEEP"); }

  void open(const Records& extra = {}) {
    dir_.reset();
    dir_ = std::make_unique<test::ScratchDir>("typins");
    Records r = {{"      DESCR ", "  Atom types"}};
    r.insert(r.end(), extra.begin(), extra.end());
    test::openexp(kUnit, r);
  }

  // Registers TYPE with the answers given; returns the transcript, TYPE out in TYPE.
  std::string reg(std::string& type, int nchg, const std::string& answers = "") {
    test::StdinAnswers in(answers);
    ::testing::internal::CaptureStdout();
    typins(kUnit, type, nchg);
    flushall();
    return ::testing::internal::GetCapturedStdout();
  }
  std::string reg(const std::string& name, int nchg, const std::string& answers = "") {
    std::string type = fixed(name, 8);
    return reg(type, nchg, answers);
  }

  // The live records of the file: key -> text without trailing blanks.
  std::map<std::string, std::string> recs() const {
    return test::live("TEST.EXP");
  }

  std::unique_ptr<test::ScratchDir> dir_;
};

TEST_F(AtomTypeTable, NewTypeGetsItsDataAndASlotAndLaterChangesOnlyItsCount) {
  open();
  EXPECT_EQ(reg("FE", 0), "");
  auto r = recs();
  EXPECT_EQ(r[" EXPR  NATYP"], "    1");
  // Name, count 0 and the first 53 characters of the size data.
  EXPECT_EQ(r[slot(1)], "  FE          0  1.200 2.500 0.600 0.550 0.700 0.750 0.800 0.850 0.9");
  EXPECT_EQ(r[" AFAC FE    "], "  3.000 30.000  3.000 60.000  3.000 90.000  3.000120.000  1.500");
  EXPECT_EQ(r[" AFAC FE_   "], " 56.000  9.000  2.000  0.000");

  reg("FE", 1);
  reg("FE", 1);
  reg("O", 3);
  r = recs();
  EXPECT_EQ(r[slot(1)].substr(0, 15), "  FE          2");
  EXPECT_EQ(r[slot(2)], "  O           3  0.700 1.400 1.300");
  EXPECT_EQ(r[" EXPR  NATYP"], "    2");
  EXPECT_EQ(r.count(slot(3)), 0u);
}

TEST_F(AtomTypeTable, NamesAreRegisteredInTheirShortForms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"D_2", "D"}, {"T_3", "T"}, {"QAB", "QA"}, {"QZZZZ", "QZ"}, {"FE_57", "FE_57"}, {"O-2", "O-2"}, {"SIV", "SIV"}};
  for (const auto& [typed, stored] : cases) {
    SCOPED_TRACE(typed);
    open();
    std::string type = fixed(typed, 8);
    EXPECT_EQ(reg(type, 1), "");
    EXPECT_EQ(type, fixed(stored, 8));
    EXPECT_EQ(recs()[slot(1)].substr(0, 15), "  " + fixed(stored, 8) + "    1");
    closeisam(kUnit, "KEEP");
  }
}

TEST_F(AtomTypeTable, SpecialTypeGetsAFlatTableOnlyWhenItHasNone) {
  open();
  reg("QA", 0);
  auto r = recs();
  EXPECT_EQ(r[" FFX  QA    "], "    2");
  EXPECT_EQ(r[" FFX  QA   1"], "     1.0     1.0");
  EXPECT_EQ(r[" STLX QA   1"], "     0.0     2.0");
  EXPECT_EQ(r[slot(1)], "  QA          0");  // no size data
  EXPECT_EQ(r[" EXPR  NATYP"], "    1");

  // Registering it again, under its own or a longer name, finds the slot and leaves the
  // table alone.
  writexp(kUnit, " FFX  QA    ", "    5");
  reg("QA", 1);
  reg("QAB", 1);
  r = recs();
  EXPECT_EQ(r[" FFX  QA    "], "    5");
  EXPECT_EQ(r[slot(1)], "  QA          2");
  EXPECT_EQ(r[" EXPR  NATYP"], "    1");
  EXPECT_EQ(r.count(slot(2)), 0u);
}

TEST_F(AtomTypeTable, ExistingSpecialTableIsKept) {
  open({{" FFX  QB    ", "    3"}, {" FFX  QB   1", "     1.0     0.5     0.2"}});
  reg("QB", 0);
  auto r = recs();
  EXPECT_EQ(r[" FFX  QB    "], "    3");
  EXPECT_EQ(r[" FFX  QB   1"], "     1.0     0.5     0.2");
  EXPECT_EQ(r.count(" STLX QB   1"), 0u);
  EXPECT_EQ(r[slot(1)], "  QB          0");
}

TEST_F(AtomTypeTable, TypeWithoutDataAsksForAnotherUntilOneLoads) {
  open();
  std::string type = fixed("NI", 8);
  // NI has no neutron line; "Q" alone is an ordinary type and no element; then oxygen.
  const std::string out = reg(type, 1, "q\no\n");
  EXPECT_EQ(out,
            " **** No neutron data available for isotope NI_    ****\n"
            " Atom type not in scattering factor file - ERROR\n"
            " Enter new atom type > **** Unknown element symbol  Q ****\n"
            " Atom type not in scattering factor file - ERROR\n"
            " Enter new atom type >");
  EXPECT_EQ(type, fixed("O", 8));
  auto r = recs();
  EXPECT_EQ(r[slot(1)], "  O           1  0.700 1.400 1.300");
  EXPECT_EQ(r[" EXPR  NATYP"], "    1");
}

TEST_F(AtomTypeTable, FullTableListsTheTypesAndAsksForARegisteredOne) {
  Records full = {{" EXPR  NATYP", "   36"}};
  const std::string names = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int i = 1; i <= 36; ++i) full.push_back({slot(i), "  Q" + std::string(1, names[i - 1]) + "          0"});
  open(full);
  std::string type = fixed("FE", 8);
  const std::string out = reg(type, 1, "qc\n");
  std::string list;
  for (int g = 0; g < 4; ++g) {
    list += " Select one of the following atom types:\n ";
    for (int j = 0; j < 9; ++j) list += fixed("Q" + std::string(1, names[9 * g + j]), 8);
    list += "\n";
  }
  EXPECT_EQ(out, " No more atom types can be used - ERROR\n" + list + " Enter new atom type >");
  EXPECT_EQ(type, fixed("QC", 8));
  auto r = recs();
  EXPECT_EQ(r[slot(3)], "  QC          1");
  EXPECT_EQ(r[" EXPR  NATYP"], "   36");
  EXPECT_EQ(r.count(" AFAC FE    "), 0u);
}

TEST_F(AtomTypeTable, FreeSlotIsReused) {
  open({{" EXPR  NATYP", "    2"}, {slot(1), "  FE          1"}, {slot(3), "  O           1"}});
  reg("SI", 0);
  auto r = recs();
  EXPECT_EQ(r[slot(2)].substr(0, 15), "  SI          0");
  EXPECT_EQ(r[" EXPR  NATYP"], "    3");
}

TEST_F(AtomTypeTable, TypeLeavesTheTableWhenItsCountDropsBelowOne) {
  open({{" EXPR  NATYP", "    2"}, {slot(1), "  FE          2"}, {slot(2), "  O           1"}});
  reg("FE", -1);
  auto r = recs();
  EXPECT_EQ(r[slot(1)], "  FE          1");
  EXPECT_EQ(r[" EXPR  NATYP"], "    2");

  reg("O", -1);
  r = recs();
  EXPECT_EQ(r.count(slot(2)), 0u);
  EXPECT_EQ(r[" EXPR  NATYP"], "    1");

  // typdel itself removes only a type whose count is below 1.
  typdel(kUnit, fixed("FE", 8));
  r = recs();
  EXPECT_EQ(r[slot(1)], "  FE          1");
  EXPECT_EQ(r[" EXPR  NATYP"], "    1");
}

// After a new cell: the density and absorption of a composition follow the cell records;
// F(000), which does not depend on the cell, is left alone; a phase without a composition
// (or with an empty one) gets nothing.
TEST_F(AtomTypeTable, CellUpdateRewritesOnlyTheCellDependentRecordsOfAComposition) {
  const Records cell = {{"CRS1  ABC   ", "   5.00000   6.00000   7.00000"},
                        {"CRS1  ANGLES", "  90.00000  90.00000  90.00000"},
                        {"CRS1   F000 ", "    99.000    99.000"},
                        {"CRS1  DENSTY", "     9.999"}};
  struct Case {
    const char* name;
    Records comp;
    bool updated;
  };
  const std::vector<Case> cases = {
      {"no composition", {}, false},
      {"an empty composition", {{"CRS1   ATYPS", "    0"}, {"CRS1   FRML1", ""}}, false},
      {"four FE", {{"CRS1   ATYPS", "    1"}, {"CRS1   FRML1", "FE          4.00"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Records r = cell;
    r.insert(r.end(), c.comp.begin(), c.comp.end());
    closeisam(kUnit, "KEEP");
    open(r);
    reg("FE", 0);
    const auto before = recs();
    EXPECT_EQ(updcomp(kUnit, 1), c.updated);
    auto after = recs();
    if (!c.updated) {
      EXPECT_EQ(after, before);
      continue;
    }
    // Weight 56, absorption 9 for each X-ray line and 2 + 0 lambda for neutrons, in 210 A^3.
    char dens[16];
    std::snprintf(dens, sizeof dens, "%10.3f", 4 * 56.0 / (210.0 * 0.60228));
    EXPECT_EQ(after["CRS1  DENSTY"], dens);
    EXPECT_EQ(after["CRS1   ABSCO"], "     0.17     0.17     0.17     0.17     0.17     0.04     0.00");
    EXPECT_EQ(after["CRS1   F000 "], "    99.000    99.000");
  }
}

// A slot without the type count record: removing the type would add the count, which a full
// file cannot take; the file is then left as it was, and with room for it the type is removed.
TEST_F(AtomTypeTable, RemovalThatWouldAddTheTypeCountChecksTheRoom) {
  for (int room : {0, 1}) {
    SCOPED_TRACE(room);
    Records extra = {{slot(1), "  FE          0"}};
    for (int i = 1; i <= MAXISAMREC - 4 - room; ++i) extra.push_back({fmt("(A,I8.8)", "FILL", i), "  filler"});
    open(extra);
    ASSERT_EQ(test::readexprecords("TEST.EXP").size(), static_cast<std::size_t>(MAXISAMREC - room));
    const std::string before = test::readfile("TEST.EXP");
    const std::string out = test::stdoutof([] { typdel(kUnit, fixed("FE", 8)); });
    auto r = recs();
    if (room == 0) {
      EXPECT_EQ(out, " *** ERROR - file TEST.EXP holds 30000 of its 30000 records and cannot take 1 more - the atom "
                     "type FE is left as it was\n");
      EXPECT_EQ(test::readfile("TEST.EXP"), before);
    } else {
      EXPECT_EQ(out, "");
      EXPECT_EQ(r.count(slot(1)), 0u);
      EXPECT_EQ(r.count(" EXPR  NATYP"), 1u);
    }
    closeisam(kUnit, "KEEP");
  }
}

TEST_F(AtomTypeTable, UnreadableCountStopsWithTheRecordNamed) {
  open({{" EXPR  NATYP", "    1"}, {slot(1), "  FE        x 1"}});
  std::string type = fixed("O", 8);
  test::StdinAnswers in("");
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(typins(kUnit, type, 1), StopRun);
  flushall();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            " *** ERROR - The experiment file record \" EXPR ATYP 1\" cannot be read: \"  FE        x 1\"\n");
}

}  // namespace
}  // namespace kvel
