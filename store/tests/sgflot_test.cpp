// The number parser and the item splitter, in process.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "store/answers.hpp"

namespace {

using kvel::extract;
using kvel::sgflot;

struct FlotCase {
  const char* text;
  int ndec;
  float deflt;
  int ierr;
  float value;
  int posafter;  // 0: not checked
};

TEST(Sgflot, NumberSyntax) {
  const float third = 1.0f / 3.0f;
  const std::vector<FlotCase> cases = {
      {"1.5", 0, 9.0f, 0, 1.5f, 4},
      {"1/3", 0, 9.0f, 0, third, 4},
      {"S30", 0, 9.0f, 0, 0.5f, 4},
      {"s30", 0, 9.0f, 0, 0.5f, 0},
      {" S30", 0, 9.0f, 0, 0.5f, 0},     // the letter as the second character examined
      {"1.5E-2", 0, 9.0f, 0, 0.015f, 7},
      {"-2.5e1", 0, 9.0f, 0, -25.0f, 0},
      {"1e", 0, 9.0f, 0, 1.0f, 0},
      {"1E+2", 0, 9.0f, 0, 100.0f, 0},
      {"2+2", 0, 9.0f, 0, 200.0f, 0},    // a sign after digits marks the exponent
      {"1-3", 0, 9.0f, 0, 0.001f, 0},
      {".5", 0, 9.0f, 0, 0.5f, 0},
      {"+7", 0, 9.0f, 0, 7.0f, 0},
      {"-1/4", 0, 9.0f, 0, -0.25f, 0},
      {"12", 0, 9.0f, 0, 12.0f, 0},
      {".", 0, 2.0f, 0, 2.0f, 2},        // no digits: the default
      {"-", 0, 2.0f, 0, 2.0f, 0},
      {"", 0, 2.0f, 0, 2.0f, 1},
      {"   ", 0, 2.0f, 0, 2.0f, 4},
      {"/3", 0, 2.0f, 0, 2.0f, 0},
      {"E5", 0, 2.0f, 1, 0.0f, 2},
      {"S", 0, 2.0f, 1, 0.0f, 0},
      {"1/0", 0, 2.0f, 1, 0.0f, 0},
      {"1/", 0, 2.0f, 1, 0.0f, 0},
      {"1.2.3", 0, 2.0f, 1, 0.0f, 5},    // POS stops after the refused character
      {"1*2", 0, 2.0f, 1, 0.0f, 3},
      {"12S", 0, 2.0f, 1, 0.0f, 0},      // a function letter only as character 1 or 2
      {"SC30", 0, 2.0f, 1, 0.0f, 0},     // and only once
      {"--1", 0, 2.0f, 1, 0.0f, 0},
      {"1E-5-3", 0, 2.0f, 1, 0.0f, 0},   // the exponent has a sign already
      {"1E2E3", 0, 2.0f, 1, 0.0f, 0},
      {"1/3.", 0, 2.0f, 1, 0.0f, 0},
      {"1./3", 0, 2.0f, 1, 0.0f, 0},
      {"1/2/3", 0, 2.0f, 1, 0.0f, 0},
      {"1E3/2", 0, 2.0f, 1, 0.0f, 0},
      {"1X", 0, 2.0f, 1, 0.0f, 0},
      {"1234", 2, 0.0f, 0, 12.34f, 0},   // implied decimals
      {"12.5", 2, 0.0f, 0, 12.5f, 0},    // a point overrides them
      {"5E1", 2, 0.0f, 0, 50.0f, 0},     // so does an exponent
      {"3/4", 2, 0.0f, 0, 0.75f, 0},     // and a fraction
      {"1,5", 0, 0.0f, 0, 1.0f, 3},      // a comma ends the number
      {"  12 34", 0, 0.0f, 0, 12.0f, 6}, // leading blanks skipped, a later blank ends it
      {"1E38", 0, 0.0f, 0, 1e38f, 0},
      {"1E39", 0, 0.0f, 1, 0.0f, 0},     // beyond REAL: refused, not infinity
      {"1E999999999999", 0, 0.0f, 1, 0.0f, 0},
      {"1E-999999999999", 0, 0.0f, 0, 0.0f, 0},
      {"1000000000000000000000000000000000000000000", 0, 0.0f, 1, 0.0f, 0},
      {"1/99999999999", 0, 0.0f, 1, 0.0f, 0},  // a denominator past the INTEGER range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\" ndec " + std::to_string(c.ndec));
    const std::string t = c.text;
    int pos = 1;
    int ierr = -5;
    float v = sgflot(t, pos, static_cast<int>(t.size()), c.ndec, c.deflt, ierr);
    EXPECT_EQ(ierr, c.ierr);
    EXPECT_EQ(v, c.value);
    if (c.posafter) {
      EXPECT_EQ(pos, c.posafter);
    }
  }
}

TEST(Sgflot, TrigonometryAndSign) {
  const std::vector<std::pair<const char*, float>> cases = {
      {"C60", 0.5f}, {"-C60", -0.5f}, {"C-60", -0.5f}, {"T45", 1.0f}, {"S-30", -0.5f}, {"S90", 1.0f}};
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    std::string t = text;
    int pos = 1, ierr = -5;
    float v = sgflot(t, pos, static_cast<int>(t.size()), 0, 0.0f, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_FLOAT_EQ(v, want);
  }
}

TEST(Sgflot, ExaminesOnlyItsColumns) {
  const std::string t = "ab12345";
  int pos = 3, ierr = 1;
  EXPECT_EQ(sgflot(t, pos, 2, 0, 0.0f, ierr), 12.0f);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(pos, 5);
  // NCH past the end of the text stops at its last column.
  std::vector<char> exact(t.begin(), t.end());
  std::string_view v(exact.data(), exact.size());
  pos = 3;
  EXPECT_EQ(sgflot(v, pos, 50, 0, 0.0f, ierr), 12345.0f);
  EXPECT_EQ(pos, 8);
}

struct ExtractStep {
  int length;
  std::string word;  // as stored into a 6-character WORD
  int posafter;
};

// Runs extract repeatedly over a text held in a buffer of exactly its length, so that any
// read past the last column shows under the address sanitizer.
std::vector<ExtractStep> items(const std::string& text, int steps, int pos = 1) {
  std::vector<char> exact(text.begin(), text.end());
  std::string_view v(exact.data(), exact.size());
  std::vector<ExtractStep> r;
  for (int i = 0; i < steps; ++i) {
    std::string word(6, '#');
    int len = -1;
    extract(v, pos, word, len);
    r.push_back({len, word, pos});
  }
  return r;
}

void expectsteps(const std::string& text, const std::vector<ExtractStep>& want, int pos = 1) {
  SCOPED_TRACE("text \"" + text + "\"");
  auto got = items(text, static_cast<int>(want.size()), pos);
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i + 1));
    EXPECT_EQ(got[i].length, want[i].length);
    EXPECT_EQ(got[i].word, want[i].word);
    EXPECT_EQ(got[i].posafter, want[i].posafter);
  }
}

TEST(Extract, ItemsDelimitersAndEnd) {
  // Blanks and TABs before an item are skipped; WORD holds the item and its delimiter.
  expectsteps("  abc\tdef  ", {{3, "abc\t  ", 7}, {3, "def   ", 11}, {0, "      ", 12}, {0, "      ", 12}});
  // A comma where an item should begin is an empty item delimited by the comma.
  expectsteps("a,,b ", {{1, "a,    ", 3}, {0, ",     ", 4}, {1, "b     ", 6}});
  expectsteps("1 , 3 ", {{1, "1     ", 3}, {0, ",     ", 4}, {1, "3     ", 7}});
  // An item running into the last column keeps its last character.
  expectsteps("ab cd", {{2, "ab    ", 4}, {2, "cd    ", 6}, {0, "      ", 6}});
  expectsteps("x", {{1, "x     ", 2}});
  // Remaining columns all blank: an empty item, nothing read past the end.
  expectsteps("ab   ", {{0, "      ", 6}}, 3);
  // An item longer than WORD is cut; LENGTH is still the whole item.
  expectsteps("abcdefgh ", {{8, "abcdef", 10}});
  // "/" is an ordinary item character.
  expectsteps("7/ x", {{2, "7/    ", 4}});
}

}  // namespace
