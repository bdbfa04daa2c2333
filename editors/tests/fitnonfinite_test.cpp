// A value that is not finite fits no field of an editor's record: the record is refused
// (left as it was), naming that value, in every layout and in either precision.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "editors/fitrecord.hpp"

namespace kvel {
namespace {

TEST(FitRecordNonFinite, NanAndInfinitiesFitNoField) {
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  const float inff = std::numeric_limits<float>::infinity();
  const char* const layouts[] = {"(3F10.6)", "(3E15.6)", "(3G12.4)", "(3F8.0)"};
  for (const char* layout : layouts) {
    SCOPED_TRACE(layout);
    for (float bad : {nanf, inff, -inff}) {
      std::string rec = "unchanged";
      EXPECT_EQ(fitfmt(rec, layout, 1.0f, 2.0f, bad), 2);
      EXPECT_EQ(fitfmt(rec, layout, bad, 2.0f, 3.0f), 0);
      EXPECT_EQ(rec, "unchanged");
    }
  }
  std::string rec = "unchanged";
  EXPECT_EQ(fitfmt(rec, "(A,2F10.3)", "x", 1.0, std::numeric_limits<double>::quiet_NaN()), 2);
  EXPECT_EQ(rec, "unchanged");
  // Finite values beside text and integers still fit as before.
  EXPECT_EQ(fitfmt(rec, "(3F10.6,4X,A,I5)", 1.0f, 2.0f, 3.0f, "N", 0), -1);
  EXPECT_EQ(rec, "  1.000000  2.000000  3.000000    N    0");
}

}  // namespace
}  // namespace kvel
