/*
 * Tests the fixed-length text helpers: blank padding and cutting, comparison as if blank-padded,
 * trimming, 1-based column slices and stores, search, hex digits and upcasing. Each case gives the
 * exact result expected from a small input.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/text.hpp"

using namespace kvel;

TEST(Text, FixedLengthAssignPadsOrCuts) {
  EXPECT_EQ(fixed("ab", 4), "ab  ");
  EXPECT_EQ(fixed("abcdef", 4), "abcd");
  EXPECT_EQ(fixed("", 0), "");
  EXPECT_EQ(blanks(3), "   ");
  std::string d(5, '?');
  fassign(d, "xy");
  EXPECT_EQ(d, "xy   ");
  fassign(d, "1234567");
  EXPECT_EQ(d, "12345");
  std::string e;
  fassign(e, "abc");  // a zero-length text stays empty
  EXPECT_EQ(e, "");
  // fassign reads a view into d itself. "12345" gets "2345", which is padded back to five columns.
  fassign(d, std::string_view(d).substr(1));  // overlapping source
  EXPECT_EQ(d, "2345 ");
}

TEST(Text, CompareTreatsTheShorterAsBlankPadded) {
  struct {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"AB", "AB   ", 0}, {"", "   ", 0},    {"AB", "AC", -1}, {"AB ", "AB\t", 1},
      {"a", "A", 1},      {"\xe9", "z", 1}, {"AB", "A", 1},   {"A", "AB", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fcompare(c.a, c.b), c.want) << c.a << "|" << c.b;
    // Swapping the arguments must flip the sign.
    EXPECT_EQ(fcompare(c.b, c.a), -c.want) << c.a << "|" << c.b;
    EXPECT_EQ(feq(c.a, c.b), c.want == 0);
  }
}

TEST(Text, TrimsAndColumns) {
  EXPECT_EQ(lentrim("ab  "), 2);
  EXPECT_EQ(lentrim("    "), 0);
  EXPECT_EQ(lentrim(" a"), 2);
  EXPECT_EQ(lentrimnul(std::string("ab \0 \0", 6)), 2);
  // Plain lentrim stops at the NUL. Only lentrimnul drops NULs as well as blanks.
  EXPECT_EQ(lentrim(std::string("ab\0", 3)), 3);
  EXPECT_EQ(trimmed("HST  1  "), "HST  1");

  EXPECT_EQ(cols("abcdef", 2, 4), "bcd");
  EXPECT_EQ(cols("abcdef", 5, 10), "ef");
  EXPECT_EQ(cols("abcdef", 0, 2), "ab");
  EXPECT_EQ(cols("abcdef", 7, 9), "");
  EXPECT_EQ(cols("abcdef", 4, 3), "");

  std::string s = "abcdefgh";
  // A value shorter than the range blanks the rest: column 5 becomes ' '.
  setcols(s, 3, 5, "XY");
  EXPECT_EQ(s, "abXY fgh");
  setcols(s, 7, 10, "1234");  // clipped to the text, which keeps its length
  EXPECT_EQ(s, "abXY f12");
  // Column 0 is skipped but still uses up "Q", so column 1 gets "R".
  setcols(s, 0, 1, "QR");
  EXPECT_EQ(s, "RbXY f12");
}

TEST(Text, FindAndUpcase) {
  EXPECT_EQ(findtext("AB.EXP.EXP", ".EXP"), 3);
  EXPECT_EQ(findtext("ABC", "X"), 0);
  // An empty needle is found at position 1.
  EXPECT_EQ(findtext("ABC", ""), 1);
  std::string s = "abc-Z9 \xe9";
  upcase(s);
  EXPECT_EQ(s, "ABC-Z9 \xe9");
}

TEST(Text, HexDigitsAndUpcase) {
  EXPECT_EQ(i4toz4(0), "0000");
  EXPECT_EQ(i4toz4(255), "00FF");
  EXPECT_EQ(i4toz4(256), "0100");
  EXPECT_EQ(i4toz4(4095), "0FFF");
  EXPECT_EQ(i4toz4(65535), "FFFF");
  std::string s = "Fe+3 x_\xe9";
  upcase(s);
  EXPECT_EQ(s, "FE+3 X_\xe9");
}
