// Special-type tables of points in process: the records a table of each size is written as,
// and reading them back, on a scratch experiment file.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "editors/formfactor_shared.hpp"
#include "runtime/units.hpp"
#include "store/isam.hpp"
#include "tests/support/support.hpp"

namespace kvel {
namespace {

using test::Records;

// Each test gets its own scratch directory and one experiment file on unit 23. TearDown closes
// that unit with KEEP, even after a failed ASSERT.
class SpecialTableFile : public ::testing::Test {
 protected:
  static constexpr int kUnit = 23;
  void open(const Records& recs = {}) { test::openexp(kUnit, recs); }
  void TearDown() override { closeisam(kUnit, "KEEP"); }
  // Every unit is flushed first, so the records just written reach TEST.EXP before it is read back
  // as a map from key to record text.
  std::map<std::string, std::string> live() {
    flushall();
    return test::live("TEST.EXP");
  }
  // Built before the test body and destroyed only after TearDown has closed the unit.
  test::ScratchDir dir{"fftab"};
};

TEST_F(SpecialTableFile, RecordsPerTableSizeAndReadBack) {
  open();
  for (int n : {1, 8, 9, 16, 17, 100}) {
    SCOPED_TRACE(n);
    std::array<float, MAXFFDAT> s{}, f{};
    for (int i = 0; i < n; ++i) {
      // For example 3/16 = 0.1875, so the arrays read back compare exactly equal.
      s[static_cast<std::size_t>(i)] = static_cast<float>(i) / 16.0f;  // exact in four decimals
      f[static_cast<std::size_t>(i)] = 50.0f - 0.25f * static_cast<float>(i);
    }
    ffshared::wrtable(kUnit, " FFN  QZ  ", " STLN QZ  ", n, s, f);
    auto m = live();
    // Records per array at eight values each: n = 8 gives 1, n = 9 gives 2 and n = 100 gives 13.
    const int nrec = (n - 1) / 8 + 1;
    // 13 is the most records n = 100 needs, and every number past nrec must have no record.
    for (int ii = 1; ii <= 13; ++ii) {
      const std::string no = (ii < 10 ? " " : "") + std::to_string(ii);
      ASSERT_EQ(m.count(" FFN  QZ  " + no), ii <= nrec ? 1u : 0u) << ii;
      ASSERT_EQ(m.count(" STLN QZ  " + no), ii <= nrec ? 1u : 0u) << ii;
    }
    // The last record holds the remaining 1..8 values, eight columns each.
    const int last = n - 8 * (nrec - 1);
    const std::string no = (nrec < 10 ? " " : "") + std::to_string(nrec);
    // Each value takes eight columns: n = 17 gives nrec = 3 and last = 1, so the third record is 8
    // characters long.
    EXPECT_EQ(m[" FFN  QZ  " + no].size(), static_cast<std::size_t>(8 * last));
    std::array<float, MAXFFDAT> s2{}, f2{};
    int back = -1;
    ffshared::rdtable(kUnit, " FFN  QZ  ", " STLN QZ  ", back, s2, f2);
    EXPECT_EQ(back, n);
    EXPECT_EQ(s2, s);
    EXPECT_EQ(f2, f);
  }
}

TEST_F(SpecialTableFile, MissingRecordsBelowTheCountReadAsZeros) {
  // Holds a count of 10 and only record 1 of the FFX values, which land in f. No STLX record
  // exists, so s gets none of its values from the file.
  open({{" FFX  QG    ", "   10"}, {" FFX  QG   1", "  1.0000  2.0000  3.0000  4.0000  5.0000  6.0000  7.0000  8.0000"}});
  std::array<float, MAXFFDAT> s, f;
  s.fill(9.0f);
  f.fill(9.0f);
  int n = 0;
  ffshared::rdtable(kUnit, " FFX  QG  ", " STLX QG  ", n, s, f);
  EXPECT_EQ(n, 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(s[static_cast<std::size_t>(i)], 0.0f) << i;
  EXPECT_EQ(f[7], 8.0f);
  EXPECT_EQ(f[8], 0.0f);
  EXPECT_EQ(f[9], 0.0f);
  EXPECT_EQ(f[10], 9.0f);  // beyond the count: untouched
}

}  // namespace
}  // namespace kvel
