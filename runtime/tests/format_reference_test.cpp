// Runs the layouts of fmtref.f90 through our formatter and compares the result, block by
// block, with the file gfortran wrote from that program at build time. The tables here and
// in fmtref.f90 must stay in the same order.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/format.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"

using namespace kvel;

namespace {

// The output is split into named blocks. ORDER keeps each tag at its first appearance and BODY
// collects the lines under the current tag, so both the reference file and this program's output
// reduce to the same shape.
struct Blocks {
  std::vector<std::string> order;
  std::map<std::string, std::string> body;
  std::string cur;
  void tag(const std::string& t) {
    cur = t;
    if (!body.count(t)) order.push_back(t);
    // The entry is made even if no line follows, so a case with empty output is still a block to
    // compare. A tag seen again appends to its old block: "(Z8) 1" and "(G12.5) 1" come up in both
    // the real and the integer tables and merge in place.
    body[t];
  }
  void line(const std::string& s) { body[cur] += s + "\n"; }
  void lines(const std::string& s) { line(s); }  // fmt joins records with '\n'
};

// Lines starting with '#' open a block named by the rest of the line, and every other line belongs
// to the latest block. Lines before the first tag go under the empty tag.
Blocks parsefile(const std::string& text) {
  Blocks b;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    if (!l.empty() && l[0] == '#') b.tag(l.substr(1));
    else b.line(l);
  }
  return b;
}

// All eight hex digits are always printed, so 1 gives "00000001" and a negative int cast to
// unsigned gives its full pattern.
std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

// Reads compare exact bit patterns rather than printed values, so a last-bit rounding difference
// or a sign of zero shows up.
std::string bits(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return hex32(b);
}

// Gives the 64-bit pattern as 16 hex digits; the buffer leaves room for the terminator.
std::string bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(b));
  return buf;
}

// A zero status is "OK", a negative one is end of input ("EOF"), and a positive one is an error
// ("ERR").
std::string result(int ios) { return ios == 0 ? "OK" : ios < 0 ? "EOF" : "ERR"; }

// Writes the items A through layout F and files the result under TAG, one block per case.
template <class... A>
void w(Blocks& b, const std::string& tag, std::string_view f, const A&... a) {
  b.tag(tag);
  b.lines(fmt(f, a...));
}

// Runs every real layout over every real value, then the integer and double tables. Tags are the
// layout plus the 1-based index of the value, e.g. "(F10.5) 3" for 1.0f.
void matrix(Blocks& b) {
  const std::vector<std::string> rf = {"(F10.5)",  "(F10.4)",  "(F12.3)",   "(F8.0)",    "(F7.4)",     "(F4.1)",
                                       "(F6.3)",   "(E15.8)",  "(E12.4)",   "(E10.3)",   "(1PE15.8)",  "(1PE11.4)",
                                       "(-1PE12.4)", "(2PE12.4)", "(E12.4E3)", "(ES12.4)", "(G12.5)",    "(G16.6)",
                                       "(G10.3)",  "(1PG12.5)", "(G14.5E3)", "(1PF10.3)", "(-2PF10.2)", "(Z8)",
                                       "(SP,F9.3)", "(F0.3)"};
  std::vector<float> rv = {0.0f,       -0.0f,       1.0f,       -1.0f,      0.5f,     0.125f,   0.375f,
                                 0.099999f,  0.1f,        0.0999995f, 6.0f,       12.345678f, -12.345678f,
                                 99999.5f,   123456.7f,   1.0e-5f,    -0.000001f, 3.14159265f, 1.0e10f,
                                 -2.5e-12f,  1.0e30f,     7.77e-30f,  999.9999f,  0.05f,    -0.04f,   9.9999f,
                                 99.99f,     2.5f,        1234567.0f, 0.95f};
  // Read through volatile so that big * 2 is done at run time and overflows to infinity, rather
  // than being folded by the compiler.
  volatile float big = std::numeric_limits<float>::max();
  const float inf = big * 2;
  rv.push_back(inf);
  rv.push_back(-inf);
  rv.push_back(inf - inf);  // the same NaN bits as the Fortran program's
  for (const auto& f : rf)
    for (std::size_t i = 0; i < rv.size(); ++i) w(b, f + " " + std::to_string(i + 1), f, rv[i]);

  // The integer values include INT_MAX and INT_MIN, so each width sees its overflow and minimum
  // cases.
  const std::vector<std::string> ifm = {"(I5)", "(I2.2)", "(I3)", "(I1)", "(I7)", "(I5.3)", "(I5.0)",
                                            "(Z8)", "(Z4)",   "(Z8.8)", "(G12.5)", "(SP,I6)", "(I0)"};
  const std::vector<int> iv = {0,      6,          1,       -1,   100,      9,        99,
                               123456, -12345, INT_MAX, INT_MIN, 255, 67108863, -100};
  for (const auto& f : ifm)
    for (std::size_t i = 0; i < iv.size(); ++i) w(b, f + " " + std::to_string(i + 1), f, iv[i]);

  // The double tags start with "double " so they stay apart from the same layouts run over floats.
  const std::vector<std::string> df = {"(E12.4)", "(D15.8)", "(F20.10)", "(G15.7)", "(1PE14.6)", "(E11.4E1)"};
  const std::vector<double> dv = {1.0e120, 1.0e-200, 0.1, -123.456789012345, 2.0 / 3.0, 1.0e5};
  for (const auto& f : df)
    for (std::size_t i = 0; i < dv.size(); ++i) w(b, "double " + f + " " + std::to_string(i + 1), f, dv[i]);
}

// Single cases, each with its own tag: repeat counts, format reversion, slashes, colons, tabs,
// scale factors, sign control and fields too narrow for their values.
void mixed(Blocks& b) {
  std::vector<std::string> t;
  for (const char* s : {"A", "BB", "CCC", "DDDD", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N"})
    t.push_back(fixed(s, 4));
  std::vector<float> r;
  // Values step by 1.25 from -5.75 (k = 1) to 38.0 (k = 36), so they give both signs and exact
  // binary fractions.
  for (int k = 1; k <= 36; ++k) r.push_back(static_cast<float>(k) * 1.25f - 7.0f);
  auto sub = [](const auto& v, std::size_t from, std::size_t to) {  // 1-based, inclusive
    return std::vector<typename std::decay_t<decltype(v)>::value_type>(v.begin() + from - 1, v.begin() + to);
  };
  std::vector<int> k12, k8, k9;
  for (int k = 1; k <= 12; ++k) k12.push_back(k);
  for (int k = 1; k <= 8; ++k) k8.push_back(k);
  for (int k = 1; k <= 9; ++k) k9.push_back(k);

  w(b, "I5 of 6", "(I5)", 6);
  w(b, "A,I2", "(A,I2)", "HST ", 1);
  w(b, "A,I2 too wide", "(A,I2)", "HST ", 100);
  w(b, "A,I1,A", "(A,I1,A)", "CRS", 1, "  ");
  w(b, "A,I1,I2", "(A,I1,I2)", "PH", 3, 12);
  w(b, "I5,5X,A", "(I5,5X,A)", 42, "NAME");
  w(b, "I3 of 100", "(I3)", 100);
  w(b, "I3 of 1000", "(I3)", 1000);
  // sub(t, 1, 5) is the first five of the 14 texts, so only part of the 12-item group is used; the
  // next case passes all 14 to force reversion.
  w(b, "2X,12(A,1X) 5", "(2X,12(A,1X))", sub(t, 1, 5));
  w(b, "2X,12(A,1X) 14", "(2X,12(A,1X))", t);
  w(b, "3F10.5", "(3F10.5)", 1.0f, -2.5f, 0.333333f);
  w(b, "3F10.5 reversion", "(3F10.5)", sub(r, 1, 7));
  // The items fill the layout exactly: three reals for 3F10.5, then 7 and 1234567 for I3 and I7,
  // then r(4..34), which is 31 reals for the 31 E fields.
  w(b, "long record", "(3F10.5,I3,I7,1P31E15.8)", sub(r, 1, 3), 7, 1234567, sub(r, 4, 34));
  // The same layout with the items running out right after I7.
  w(b, "long record short", "(3F10.5,I3,I7,1P31E15.8)", sub(r, 1, 3), 7, 12);
  // Twelve items for nine I5 fields, so the last three go through format reversion.
  w(b, "9I5 reversion", "(9I5)", k12);
  w(b, "group reversion", "('[',I3,2('<',I2,'>'),']')", k8);
  w(b, "group rep reversion", "(I2,3(1X,I2))", k9);
  w(b, "nested groups", "(2(I2,2(1X,A)),I3)", 1, "a", "b", 2, "c", "d", 99);
  w(b, "slash", "(I5/I5)", 1, 2);
  w(b, "slash literals", "('a'/'b')");
  w(b, "double slash", "(I2//I2)", 1, 2);
  w(b, "slash repeat", "(I2,2/I2)", 1, 2);
  w(b, "colon stops", "(I3,:,' x',I3)", 1);
  w(b, "no colon", "(I3,' x',I3)", 1);
  w(b, "literal after items", "(I3,' end')", 5);
  w(b, "no items", "(I5)");
  w(b, "no items literal", "('head',I5)");
  w(b, "quotes", "(\"say \"\"hi\"\"\",1X,'it''s')");
  w(b, "T", "(T10,A,T2,A)", "xyz", "ab");
  w(b, "TL", "(A,TL2,A)", "abcdef", "XY");
  w(b, "TR", "(A,TR3,A)", "ab", "cd");
  w(b, "T back overwrite", "(3X,A,T1,A)", "abc", "Z");
  w(b, "trailing X", "(F10.3,5X)", 1.5f);
  w(b, "X counts", "(A,X,A,3X,A)", "a", "b", "c");
  w(b, "A widths", "(A,'|',A6,'|',A2,'|',A4)", "abc", "abc", "abc", "abc");
  w(b, "empty A", "('[',A,']')", "");
  w(b, "scale persists", "(1PE12.4,F8.3)", 1.2345f, 1.5f);
  w(b, "scale reset", "(1PE12.4,0PF8.3)", 1.2345f, 1.5f);
  w(b, "scale across group", "(2(1PE12.4),F8.3)", 1.0f, 2.0f, 3.0f);
  w(b, "scale across slash", "(1PE12.4/F8.3)", 1.0f, 3.0f);
  w(b, "scale reversion", "(F8.3,1PE12.4)", 1.0f, 2.0f, 3.0f, 4.0f);
  w(b, "SP SS", "(SP,I4,F7.2,SS,I4,F7.2)", 5, 1.5f, 5, 1.5f);
  w(b, "G int and text", "(G12.5,'|',G6.2)", 42, "abc");
  w(b, "Z of real", "(Z8)", 1.0f);
  w(b, "L", "(L3,L1)", 1, 0);
  w(b, "I2.2 names", "(A,I2.2)", "S", 1);
  w(b, "5G16.6", "(5G16.6)", 1.0f, 0.001f, 123456.0f, 1234567.0f, -0.5f);
  w(b, "4E15.6", "(4E15.6)", 1.0f, -0.001f, 6.02e23f, 0.0f);
  w(b, "F8.2 row", "(9F7.4)", 0.1f, 0.2f, 0.25f, -0.3f, 1.0f, 2.0f, 3.0f, 4.0f, 9.99995f);
  w(b, "bracketed", "(I4,' ',3F9.0)", 12, 1.5f, 2.5f, -3.5f);
  w(b, "2X,20A1", "(2X,20A1)", "a", "b", "c");
  w(b, "F10.5 neg zero", "(F10.5)", -0.000001f);
  w(b, "reversion nested", "(I1,(1X,I2,(1X,I3)))", sub(k8, 1, 7));
  w(b, "reversion after group", "(I2,2(1X,I2),1X,A)", 1, 2, 3, "a", 4, 5, "b");
  w(b, "G too wide", "(G5.2,'|',G8.3,'|',G8.3)", 12.0f, -123.0f, 123.0f);
  w(b, "E narrow", "(E8.1,'|',E7.2,'|',1PE9.2,'|',3PE12.4,'|',E9.2E1)", 1.5f, -1.5f, 0.0f, 12345.6f, 1.0e10f);
  w(b, "I narrow", "(I1,I1,I2,I2)", 9, -1, -9, 10);
  w(b, "F5.0 halves", "(4F5.0)", 0.5f, 1.5f, 2.5f, -0.5f);
}

struct Case {
  const char* f;
  const char* field;
};

void reads(Blocks& b) {
  // Real fields with blanks, exponents without a letter or with D, signs alone, stray characters
  // and values at the edge of float precision. Each one is read through its layout as a
  // 20-character field.
  const std::vector<Case> real = {
      {"(F10.0)", ""},        {"(F10.0)", "1.5"},       {"(F10.3)", "   15"},    {"(F10.3)", " 1 5"},
      {"(F10.2)", "-1234"},   {"(E15.8)", "1.5"},       {"(1PE15.8)", "1.5"},    {"(1PE15.8)", "1.5E2"},
      {"(1PF10.3)", "2.5"},   {"(-1PF10.0)", "2.5"},    {"(F10.0)", "1.5D2"},    {"(F10.0)", "1.5d+2"},
      {"(F10.0)", "1.5+2"},   {"(F10.0)", "1.5-2"},     {"(F10.0)", "1.5E-02"},  {"(F10.0)", " -.5"},
      {"(F10.0)", "."},       {"(F10.0)", "-"},         {"(F10.0)", "+1."},      {"(F10.2)", "1E5"},
      {"(F10.3)", "12345E-2"}, {"(F10.0)", "1.0000001"}, {"(F10.0)", "0.1"},     {"(F10.0)", "1.2.3"},
      {"(F10.0)", "1.5E"},    {"(F10.0)", "1,5"},       {"(F10.0)", "abc"},      {"(BZ,F5.2)", "1 5"},
      {"(G12.5)", "1.5"},     {"(G12.5)", "  15"},      {"(F5.1)", "12"},        {"(D12.4)", "1.5"},
      {"(2X,F5.1)", "xx1.5"}, {"(F10.0)", "  1.5E 2"},  {"(F10.0)", "-0"},       {"(F10.4)", "0.33333334"},
      {"(E10.0)", "1.5 e-1"}, {"(2PE10.0)", "1.5"},     {"(F10.0)", "1e"},       {"(F10.0)", "16777217"},
      {"(F10.0)", "--1"},     {"(F10.0)", "-."},        {"(F10.0)", "E5"},       {"(F10.0)", "d3"},
  };
  for (const auto& c : real) {
    b.tag(std::string("read ") + c.f + " [" + c.field + "]");
    // The -7 only shows whether the read touched X. Its bits are printed only when the status is
    // OK.
    float x = -7.0f;
    int ios = fmtread(fixed(c.field, 20), c.f, x);  // the Fortran fields are CHARACTER*20
    b.line(result(ios));
    if (ios == 0) b.line(bits(x));
  }

  // Covers both ends of int: 2147483647 and -2147483648 are the limits and 2147483648 is one past.
  // It also covers hex fields, signs alone and digits split by blanks, with and without BZ.
  const std::vector<Case> ints = {
      {"(I5)", ""},          {"(I5)", "    6"},       {"(I5)", "  -12"},   {"(I5)", "+7"},
      {"(I5)", " 1 2"},      {"(I5)", "1.5"},         {"(I5)", "+"},       {"(I5)", "abc"},
      {"(I10)", "2147483647"}, {"(I11)", "-2147483648"}, {"(I10)", "2147483648"}, {"(I3)", "12345"},
      {"(BZ,I5)", " 1 2"},   {"(Z8)", " 3FFFFFF"},    {"(Z8)", "03FFFFFF"}, {"(Z8)", "FFFFFFFF"},
      {"(Z8)", "ffff"},      {"(Z9)", "3FFFFFFFF"},   {"(Z8)", "G1"},      {"(I2)", " -"},
      {"(I2)", "-1"},        {"(2X,I3)", "99123"},    {"(I5)", "  1-2"},   {"(G5.0)", "   42"},
  };
  for (const auto& c : ints) {
    b.tag(std::string("read ") + c.f + " [" + c.field + "]");
    int i = -7;
    int ios = fmtread(fixed(c.field, 20), c.f, i);
    b.line(result(ios));
    if (ios == 0) b.line(std::to_string(i));
  }

  const std::vector<Case> texts = {
      {"(A)", "abcdef"},  {"(A6)", "abcdef"}, {"(A2)", "abcdef"},    {"(A)", "ab"},  {"(A4)", "wxyz"},
      {"(2X,A)", "..abcdef"}, {"(A8)", "ab"}, {"(T3,A2)", "abcdef"}, {"(A3)", ""}, {"(4X,TL2,A)", "abcdefgh"},
  };
  for (const auto& c : texts) {
    b.tag(std::string("read ") + c.f + " [" + c.field + "]");
    std::string s = "????";
    // An empty field becomes a single blank, so "(A3)" reads a one-character record instead of an
    // empty one.
    std::string rec = *c.field ? c.field : " ";
    int ios = fmtread(rec, c.f, s);
    b.line(result(ios));
    if (ios == 0) b.line("[" + s + "]");
  }

  // Reads up to three integers across one or two 10-character records. An empty R2 gives a single
  // record, so a layout asking for a second one runs out of input. All three values are printed
  // whatever the status, so a target left unread shows as -7.
  auto multi = [&](const char* f, const char* r1, const char* r2) {
    std::vector<std::string> recs = {fixed(r1, 10)};
    if (*r2) recs.push_back(fixed(r2, 10));
    int a = -7, bb = -7, c = -7;
    int ios = fmtparse(f, recs, {{FIn::Int, &a}, {FIn::Int, &bb}, {FIn::Int, &c}});
    b.tag(std::string("multi ") + f + " [" + r1 + "] [" + r2 + "]");
    b.line(result(ios));
    b.line(std::to_string(a) + " " + std::to_string(bb) + " " + std::to_string(c));
  };
  multi("(I3)", "  1", "  2");
  multi("(2I3)", "  1  2  3", "  4  5  6");
  multi("(I3/I3)", "  1  2", "  3  4");
  multi("(I3,I3/)", "  1  2  3", "  4");
  multi("(3I3)", "  1  2", "");
  multi("(I3,2(1X,I1))", "  1 2 3", "  4 5 6");
  multi("(I2,I2,I2)", " 1 x 3", "");
  // T1 goes back to the start and TR1 skips a column, so the same columns are read twice.
  multi("(I2,T1,I2,TR1,I1)", "12 3", "");

  // The double reads check that a double target gets the full 64-bit result, e.g. 0.1 from
  // "0.1D0", not a float widened.
  double y = 0;
  b.tag("read double (F5.0)");
  b.line(result(fmtread(fixed("  1.5", 10), "(F5.0)", y)));
  b.line(bits(y));
  b.tag("read double (D12.0) 0.1D0");
  b.line(result(fmtread(fixed("0.1D0", 10), "(D12.0)", y)));
  b.line(bits(y));
}

// Lines of a reflection list read again and again by one layout, laid out once (FmtReader):
// common fields, and fields of every other form in their midst.
void rasreads(Blocks& b) {
  // Eight values cycled over the 31 E15.8 fields. They include the largest finite float and the
  // smallest normal one.
  const char* pool[8] = {" 1.23456789E+02", "-9.87654321E-03", " 0.00000000E+00", " 3.40282347E+38",
                         " 1.17549435E-38", "-1.00000001E+00", " 7.77777777E+07", " 5.00000000E-01"};
  // The fixed part is 40 columns: 30 for 3F10.5, 3 for I3 and 7 for I7. The w fields follow at 15
  // columns each.
  std::string base = "   1.00000  -2.00000   0.50000  7  11211";
  for (int j = 1; j <= 31; ++j) base += pool[(j - 1) % 8];
  // Field at[k] of the 31 (0: h) holds alt[k] in line k + 1.
  const int at[] = {1, 2, 3, 4, 5, 6, 0, 7, 31, 8};
  const char* alt[] = {"      123456789", "            1.5", "       1.5D+02", "   1.5 E+02    ", "               ",
                       "  +1.25E+00    ", "      1234     ", "          -.5E1", "  1.0000001E-01", "    abc        "};
  const int nv = 10;
  std::array<float, 3> hkl;
  std::array<float, 31> w;
  int i4, i5;
  // The layout and its targets are bound once, and each line is then read through the same reader.
  const FmtReader reader("(3F10.5,I3,I7,1P31E15.8)", fmttargets(hkl, i4, i5, w).span());
  EXPECT_TRUE(reader.laidout());
  for (int k = 0; k <= nv + 1; ++k) {
    std::string line = base;
    if (k >= 1 && k <= nv) {
      // Field k of w starts at column 25 + 15k: 40 for k = 1 and 490 for k = 31. Field 0 replaces
      // the first F10.5 field with the first 10 characters of the alt value.
      if (at[k - 1] == 0) line.replace(0, 10, std::string(alt[k - 1], 10));
      else line.replace(25 + 15 * at[k - 1], 15, fixed(alt[k - 1], 15));
    }
    // 100 columns hold the 40 fixed ones and only four whole E15.8 fields, so the read runs past
    // the end of the record.
    if (k > nv) line.resize(100);
    b.tag("laid out reflection line " + std::to_string(k));
    // The targets are reset before each line, so a value left from the line before cannot pass for
    // a fresh one.
    hkl.fill(-7);
    w.fill(-7);
    i4 = i5 = -7;
    const int ios = reader.read(line);
    b.line(result(ios));
    if (ios != 0) continue;
    std::string words;
    for (float x : hkl) words += bits(x);
    // The two ints go in as 32-bit patterns, so -7 or a negative read shows as its hex form next
    // to the float bits.
    words += hex32(static_cast<std::uint32_t>(i4)) + hex32(static_cast<std::uint32_t>(i5));
    for (float x : w) words += bits(x);
    b.line(words);
  }
}

}  // namespace

TEST(FormatReference, MatchesGfortranByteForByte) {
  // KVEL_FMTREF names the reference file. An empty name stops the test at once with the reason.
  const std::string path = KVEL_FMTREF;
  ASSERT_FALSE(path.empty()) << "gfortran was not found when the build was configured: install it "
                                "(scripts/deps) and configure again; the formatter is checked against it";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "reference records " << path << " were not written (gfortran build step failed?)";
  std::stringstream ss;
  ss << in.rdbuf();
  Blocks ref = parsefile(ss.str());

  Blocks ours;
  matrix(ours);
  mixed(ours);
  reads(ours);
  rasreads(ours);

  // A different order means the two case tables are out of step, which would make the blocks below
  // pair wrongly.
  EXPECT_EQ(ours.order, ref.order) << "the case tables here and in fmtref.f90 differ";
  int bad = 0;
  // Walks the reference order. For a tag this program never wrote, ours.body[tag] makes an empty
  // block, so a missing case is reported as a mismatch rather than skipped.
  for (const auto& tag : ref.order) {
    const std::string& want = ref.body[tag];
    const std::string& got = ours.body[tag];
    if (want != got) {
      ++bad;
      ADD_FAILURE() << "case " << tag << "\n  gfortran: [" << want << "]\n  ours:     [" << got << "]";
    }
  }
  EXPECT_EQ(bad, 0);
}
