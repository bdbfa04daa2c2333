/*
 * Checks the key builders and the history-type, count and phase-flag records kept in an EXP file
 * on unit 21. The fixture opens each file for direct access with 82-byte records and closes it
 * through the store after the test.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "runtime/stop.hpp"
#include "runtime/units.hpp"
#include "runtime/text.hpp"
#include "store/isam.hpp"
#include "store/keys.hpp"
#include "tests/support/support.hpp"

using namespace kvel;

namespace {
struct Keys : ::testing::Test {
  kvel::test::ScratchDir dir{"keys"};
  int u = 21;
  void open(const std::string& name) {
    OpenArgs a;
    a.file = name;
    a.access = Access::Direct;
    a.recl = 82;
    ASSERT_EQ(openunit(u, a), 0);
  }
  void TearDown() override {
    closeisam(u, "KEEP");
    closeall();
  }
};
}  // namespace

TEST(KeyBuilders, PadWithBlanksAndOverflowToAsterisks) {
  EXPECT_EQ(hstkey(1), "HST  1");
  EXPECT_EQ(hstkey(12), "HST 12");
  EXPECT_EQ(hstkey(99), "HST 99");
  // Numbers are right-justified in two columns, and one that does not fit becomes asterisks;
  // crskey has only one column.
  EXPECT_EQ(hstkey(100), "HST **");
  EXPECT_EQ(hapkey(1, 1), "HAP1 1");
  EXPECT_EQ(hapkey(2, 10), "HAP210");
  EXPECT_EQ(crskey(1), "CRS1  ");
  EXPECT_EQ(crskey(9), "CRS9  ");
  EXPECT_EQ(crskey(10), "CRS*  ");
}

TEST_F(Keys, TypeTableRoundTrip) {
  open("K.EXP");
  std::array<std::string, 99> codes;
  for (int i = 0; i < 13; ++i) codes[i] = i % 2 ? "PXC " : "SXCI";
  wrhtyp(u, 13, codes);
  std::string t(68, ' ');
  ASSERT_EQ(readexp(u, " EXPR  NHST ", t), 0);
  EXPECT_EQ(t.substr(0, 5), "   13");
  // Codes sit five columns apart after two blanks, 12 to a record. So the 13th code, index 12, is
  // alone in HTYP2, and index 11 starts at column 57 of HTYP1.
  ASSERT_EQ(readexp(u, " EXPR  HTYP2", t), 0);
  EXPECT_EQ(t, kvel::fixed("  SXCI", 68));
  ASSERT_EQ(readexp(u, " EXPR  HTYP1", t), 0);
  EXPECT_EQ(t.substr(0, 11), "  SXCI PXC ");
  EXPECT_EQ(t.substr(57, 4), "PXC ");
  std::array<std::string, 99> back;
  back.fill("none");
  int n = -1;
  rdhtyp(u, n, back);
  EXPECT_EQ(n, 13);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(back[i], codes[i]) << i;
  // Entries past the count are left untouched.
  EXPECT_EQ(back[13], "none");

  wrhtyp(u, 0, codes);
  rdhtyp(u, n, back);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(readexp(u, " EXPR  NHST ", t), 0);
  EXPECT_EQ(t.substr(0, 5), "    0");
}

TEST_F(Keys, MissingCountLeavesTableAndBadCountStops) {
  open("M.EXP");
  std::array<std::string, 99> back;
  back.fill("none");
  int n = -1;
  rdhtyp(u, n, back);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(back[0], "none");
  // A count of 150 is more than the 99 entries the table holds, so rdhtyp stops and names the
  // count's key.
  writexp(u, " EXPR  NHST ", "  150");
  testing::internal::CaptureStdout();
  EXPECT_THROW(rdhtyp(u, n, back), StopRun);
  flushall();
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" EXPR  NHST "), std::string::npos);
}

TEST_F(Keys, PhaseFlagsInBothLayouts) {
  open("P.EXP");
  std::array<int, 9> f;
  getnphas(u, f);
  EXPECT_EQ(f, (std::array<int, 9>{}));
  writexp(u, " EXPR NPHAS ", "    1    0    3");
  getnphas(u, f);
  EXPECT_EQ(f, (std::array<int, 9>{1, 0, 3, 0, 0, 0, 0, 0, 0}));
  // Both the five-column and the three-column layouts are read, and only the first nine flags are
  // kept.
  writexp(u, " EXPR NPHAS ", "  1  2  0  0  0  0  0  0  0  0  0  0  0  0  0");
  getnphas(u, f);
  EXPECT_EQ(f, (std::array<int, 9>{1, 2, 0, 0, 0, 0, 0, 0, 0}));
}
