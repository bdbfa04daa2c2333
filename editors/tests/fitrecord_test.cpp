#include "editors/fitrecord.hpp"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

namespace kvel {
namespace {

struct FitCase {
  const char* layout;
  float value;
  const char* written;  // the record of the one value, or "" when it is refused
  const char* reader;   // the layout the record is read back with
};

// Each value is written with as many decimals as fit its field, and reads back through the
// reader's layout (the written point overrides the reader's decimals).
TEST(FitRecord, FewerDecimalsUntilTheValueFits) {
  const FitCase cases[] = {
      {"(F10.6)", 10.005f, " 10.005000", "(F10.0)"},
      {"(F10.6)", 1000.5f, "1000.50000", "(F10.0)"},
      {"(F10.6)", -100.0f, "-100.00000", "(F10.0)"},
      {"(F10.6)", 123456789.0f, "123456792.", "(F10.0)"},
      {"(F10.6)", 1.0e9f, "", ""},
      {"(F10.6)", -1.0e8f, "", ""},
      {"(F7.4)", 168.261f, "168.261", "(F7.4)"},
      {"(F7.4)", 0.5f, " 0.5000", "(F7.4)"},
      {"(F7.4)", 999999.0f, "999999.", "(F7.4)"},
      {"(F7.4)", 1.0e6f, "", ""},
      {"(F8.2)", 123456.0f, "123456.0", "(F8.0)"},
      {"(F8.2)", 9999999.0f, "9999999.", "(F8.0)"},
      {"(F8.2)", 12345678.0f, "", ""},
      {"(E10.3)", 1.5e20f, " 0.150E+21", "(E10.0)"},
  };
  for (const auto& c : cases) {
    std::string rec = "unchanged";
    const int unfit = fitfmt(rec, c.layout, c.value);
    if (*c.written == '\0') {
      EXPECT_EQ(unfit, 0) << c.layout << " " << c.value;
      EXPECT_EQ(rec, "unchanged");
      continue;
    }
    ASSERT_EQ(unfit, -1) << c.layout << " " << c.value;
    EXPECT_EQ(rec, c.written) << c.layout << " " << c.value;
    float back = 0;
    ASSERT_EQ(fmtread(rec, c.reader, back), 0);
    EXPECT_FLOAT_EQ(back, std::stof(rec)) << rec;
  }
}

TEST(FitRecord, OnlyTheFieldsThatNeedItChangeInARecordOfGroups) {
  std::string rec;
  const std::array<float, 3> abc = {5.0f, 1000.5f, -7.25f};
  ASSERT_EQ(fitfmt(rec, "(3F10.6,4X,A,I5)", abc, "N", 0), -1);
  EXPECT_EQ(rec, "  5.0000001000.50000 -7.250000    N    0");
  // A record of fewer pairs than the layout holds ends with the last value, as fmt does.
  ASSERT_EQ(fitfmt(rec, "(4(A,F8.2))", "FE      ", 123456.0f, "O       ", 4.0f), -1);
  EXPECT_EQ(rec, "FE      123456.0O           4.00");
  ASSERT_EQ(fitfmt(rec, "(4(A,F8.2))", "FE      ", 3.0f), -1);
  EXPECT_EQ(rec, fmt("(4(A,F8.2))", "FE      ", 3.0f));
  ASSERT_EQ(fitfmt(rec, "(1X,3(A,1X,F8.4))", "A", 1234.5f, "B", 1.0f), -1);
  EXPECT_EQ(rec, " A 1234.500B   1.0000");
  // The index of the first value that fits no form; the record is not touched.
  rec = "kept";
  EXPECT_EQ(fitfmt(rec, "(2F10.3,3X,A,I5)", 1.0f, 2.0e10f, "NN", 0), 1);
  EXPECT_EQ(rec, "kept");
  EXPECT_EQ(fitfmt(rec, "(9F7.4)", std::array<float, 9>{1, 168.261f, 2, 3, 4, 5, 6, 7, 1.0e7f}), 8);
}

TEST(FitRecord, ValuesThatFitKeepTheLayoutsBytes) {
  std::string rec;
  const std::array<float, 7> absco = {1.25f, 0, -3.5f, 99.99f, 0.01f, 12, 7};
  ASSERT_EQ(fitfmt(rec, "(7F9.2)", absco), -1);
  EXPECT_EQ(rec, fmt("(7F9.2)", absco));
  ASSERT_EQ(fitfmt(rec, "(' x',F5.1,/,I3)", 2.5f, 7), -1);
  EXPECT_EQ(rec, " x  2.5");
}

TEST(FitRecord, LayoutsItCannotRebuildAreRefusedAsProgrammingErrors) {
  std::string rec;
  EXPECT_THROW(fitfmt(rec, "(1P,E10.3)", 1.0f), std::invalid_argument);
  EXPECT_THROW(fitfmt(rec, "(F10.3)", 1.0f, 2.0f), std::invalid_argument);
  EXPECT_THROW(fitfmt(rec, "F10.3", 1.0f), std::invalid_argument);
}

}  // namespace
}  // namespace kvel
