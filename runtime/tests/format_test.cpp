// The formatter on the record layouts of the system, its errors, and round trips. The
// byte-for-byte comparison with gfortran is in format_reference_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/format.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "tests/support/support.hpp"

using namespace kvel;

namespace {

// The reflection-list layout: 3 reals, 2 integers, 31 reals under 1P.
constexpr const char* kRas = "(3F10.5,I3,I7,1P31E15.8)";

struct Ras {
  std::array<float, 3> hkl{};
  int w4 = 0, w5 = 0;
  std::array<float, 31> w{};
};

int readras(std::string_view line, Ras& r) { return fmtread(line, kRas, r.hkl, r.w4, r.w5, r.w); }

std::vector<FOut> ints(const std::vector<int>& v) {
  std::vector<FOut> o;
  fdetail::add(o, v);
  return o;
}

}  // namespace

TEST(FormatKeys, PrefixLayoutsPadWithBlanksAndOverflowToAsterisks) {
  struct {
    std::string got, want;
  } cases[] = {
      {fmt("(I5)", 6), "    6"},
      {fmt("(A,I2)", "HST ", 1), "HST  1"},
      {fmt("(A,I2)", "HST ", 12), "HST 12"},
      {fmt("(A,I2)", "HST ", 100), "HST **"},
      {fmt("(A,I1,I2)", "HAP", 1, 1), "HAP1 1"},
      {fmt("(A,I1,I2)", "HAP", 2, 10), "HAP210"},
      {fmt("(A,I1,A)", "CRS", 1, "  "), "CRS1  "},
      {fmt("(A,I1,A)", "CRS", 10, "  "), "CRS*  "},
      {fmt("(A,I2.2)", "S", 1), "S01"},
      {fmt("(I5,5X,A)", 42, "NAME"), "   42     NAME"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatOutput, ExponentAndGeneralForms) {
  struct {
    std::string got, want;
  } cases[] = {
      {fmt("(E15.8)", 1.5f), " 0.15000000E+01"},
      {fmt("(1PE15.8)", 1.5f), " 1.50000000E+00"},
      {fmt("(1PE11.4)", -0.00123f), "-1.2300E-03"},
      {fmt("(E12.4)", 1.0e120), "  0.1000+121"},
      {fmt("(G12.5)", 0.0f), "  0.0000    "},
      {fmt("(G12.5)", 1.5f), "  1.5000    "},
      {fmt("(G12.5)", 12345.0f), "  12345.    "},
      {fmt("(G12.5)", 123456.0f), " 0.12346E+06"},
      {fmt("(G12.5)", 0.01f), " 0.10000E-01"},
      {fmt("(1PG12.5)", 0.01f), " 1.00000E-02"},
      {fmt("(F10.5)", -0.000001f), "  -0.00000"},
      {fmt("(F4.3)", 0.5f), ".500"},
      {fmt("(Z8)", 67108863), " 3FFFFFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatOutput, RecordsReversionAndEndOfItems) {
  // Reversion goes to the last top-level group with its repeat count, on a new record.
  EXPECT_EQ(fmtrecords("(I2,2(1X,I2))", ints({1, 2, 3, 4})),
            (std::vector<std::string>{" 1  2  3", "  4"}));
  // Output stops at the first data descriptor without an item; literals before it are written.
  EXPECT_EQ(fmt("('a=',I2,' b=',I2)", 1), "a= 1 b=");
  EXPECT_EQ(fmt("('a=',I2,:,' b=',I2)", 1), "a= 1");
  EXPECT_EQ(fmt("(I2/)", 1), " 1\n");
  EXPECT_EQ(fmtrecords("(I5)", {}), (std::vector<std::string>{""}));
  // A layout without data descriptors ends even when values remain.
  EXPECT_EQ(fmt("('x')", 1, 2), "x");
  // Arrays expand into their elements.
  std::array<int, 3> a{1, 2, 3};
  std::vector<float> v{1.5f};
  EXPECT_EQ(fmt("(3I2,F4.1)", a, v), " 1 2 3 1.5");
}

TEST(FormatOutput, MixedKindsConvertWithoutFailing) {
  EXPECT_EQ(fmt("(I5)", 2.5f), "    3");       // rounded to nearest, ties away from zero
  EXPECT_EQ(fmt("(I5)", -2.4), "   -2");
  EXPECT_EQ(fmt("(I5)", 1e30f), "*****");
  EXPECT_EQ(fmt("(F6.2)", 3), "  3.00");
  EXPECT_EQ(fmt("(E10.3)", 3), " 0.300E+01");
  EXPECT_EQ(fmt("(I3,F5.1,E9.2,Z4)", "ab", "ab", "ab", "ab"), std::string(3 + 5 + 9 + 4, '*'));
  EXPECT_EQ(fmt("(G6.2)", "ab"), "    ab");
  EXPECT_EQ(fmt("(3A1)", 'x', 'y', 'z'), "xyz");  // a char travels as an int: its byte by A1
  EXPECT_EQ(fmt("(L2,L2)", 1, 0), " T F");
}

TEST(FormatOutput, MalformedLayoutsAreProgrammerErrors) {
  for (const char* f : {"I5", "(I5", "(I5))", "(Q5)", "(F10)", "('abc)", "(2(I5)", "(E10)", "(-I5)", "(0I5)"})
    EXPECT_THROW(fmt(f, 1), std::invalid_argument) << f;
  // Blanks and lower case are accepted anywhere outside literals.
  EXPECT_EQ(fmt(" ( i 5 , 2 x , f6 . 2 ) ", 1, 1.5f), "    1    1.50");
}

TEST(FormatInput, ReflectionLineFields) {
  // h k l, two integers, then 31 E15.8 fields under 1P; columns 26+15k .. 40+15k.
  std::string line = fmt("(3F10.5,I3,I7)", 1.0f, -2.0f, 3.0f, 1, 1234567);
  line += fixed("1.5", 15) + fixed("1.5E+00", 15) + fixed("", 15) + fixed("  -25", 15);
  Ras r;
  r.w.fill(-9.0f);
  ASSERT_EQ(readras(line, r), 0);
  EXPECT_EQ(r.hkl, (std::array<float, 3>{1.0f, -2.0f, 3.0f}));
  EXPECT_EQ(r.w4, 1);
  EXPECT_EQ(r.w5, 1234567);
  EXPECT_FLOAT_EQ(r.w[0], 0.15f);  // no exponent: divided by 10
  EXPECT_FLOAT_EQ(r.w[1], 1.5f);   // exponent given: as written
  EXPECT_EQ(r.w[2], 0.0f);         // blank field
  EXPECT_FLOAT_EQ(r.w[3], -25e-8f / 10);  // eight implied decimals, then the scale factor
  for (int k = 4; k < 31; ++k) EXPECT_EQ(r.w[k], 0.0f) << k;  // past the end of the line
  // An F10.5 field without a point has five implied decimals.
  ASSERT_EQ(readras("     12345", r), 0);
  EXPECT_FLOAT_EQ(r.hkl[0], 0.12345f);
}

TEST(FormatInput, BadFieldStopsTheReadAndKeepsEarlierTargets) {
  int a = -1, b = -1, c = -1;
  EXPECT_EQ(fmtread("  1  x  3", "(3I3)", a, b, c), 1);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(c, -1);
  std::string s = "????";
  EXPECT_EQ(fmtread("12", "(I2)", s), 1);  // a text target under a numeric descriptor
  EXPECT_EQ(s, "????");
  float x = -1;
  for (const char* field : {"1.2.3", "1.5E", "1,5", "1.5E+", "1e5x", "0x10"}) {
    EXPECT_EQ(fmtread(field, "(F10.0)", x), 1) << field;
  }
  EXPECT_EQ(x, -1.0f);
  EXPECT_EQ(fmtread("2147483648", "(I10)", a), 1);
  EXPECT_EQ(fmtread("100000000", "(Z9)", a), 1);
}

// Real fields of the common form (sign, digits, one point, E exponent) are read in place;
// the same digits with a blank inside (BN ignores it) take the general path. Both must give
// the value strtof/strtod give for the decimal text, bit for bit, over varied magnitudes,
// digit counts and both target kinds; values beyond the range of a REAL take the general path
// whatever their form and give what strtof gives (infinity, or zero and subnormals).
TEST(FormatInput, CommonRealsReadAsTheGeneralPathReadsThem) {
  std::uint64_t seed = 12345;
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 11;
  };
  std::vector<std::string> texts = {"1.0E+39", "-3.5E+38", "1.0E-46", "1.4E-45", "1.17549435E-38",
                                    "9.99999999E-39", "123456789012345678901234567890.5", ".5", "5.", "-0.0",
                                    "+7.25", "0.000000000000000000000000000000000000000000001"};
  for (int i = 0; i < 20000; ++i) {
    char buf[64];
    const double mant = static_cast<double>(next() % 1000000000000ULL) / 1e11;
    const int ex = static_cast<int>(next() % 90) - 45;
    const int digits = static_cast<int>(next() % 17) + 1;
    std::snprintf(buf, sizeof buf, "%s%.*E", next() % 2 ? "-" : "", digits, mant);
    std::string t = buf;
    t = t.substr(0, t.find('E')) + "E" + std::to_string(ex);
    if (i % 3 == 0) t = t.substr(0, t.find('E'));  // no exponent
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    const std::string w = std::to_string(t.size() + 4);
    const std::string inner = t.substr(0, 1) + " " + t.substr(1);
    float f1 = -1, f2 = -2;
    double d1 = -1, d2 = -2;
    ASSERT_EQ(fmtread("  " + t + "  ", "(F" + w + ".0)", f1), 0) << t;
    ASSERT_EQ(fmtread(" " + inner + "  ", "(F" + w + ".0)", f2), 0) << t;
    ASSERT_EQ(fmtread("  " + t + "  ", "(D" + w + ".0)", d1), 0) << t;
    ASSERT_EQ(fmtread(" " + inner + "  ", "(D" + w + ".0)", d2), 0) << t;
    const float fs = std::strtof(t.c_str(), nullptr);
    const double ds = std::strtod(t.c_str(), nullptr);
    EXPECT_EQ(std::memcmp(&f1, &fs, 4), 0) << t;
    EXPECT_EQ(std::memcmp(&f2, &fs, 4), 0) << t;
    EXPECT_EQ(std::memcmp(&d1, &ds, 8), 0) << t;
    EXPECT_EQ(std::memcmp(&d2, &ds, 8), 0) << t;
  }
}

// A layout laid out once (FmtReader) reads each record as the walk of fmtreadrecord reads it:
// the same status and the same bits in every target, also in the targets a failed read
// leaves. Each case reads a few hundred records whose fields are drawn from forms of every
// kind (the common one, implied decimals, no exponent under a scale factor, D exponents,
// blanks inside, BZ, signs alone, INF and NaN, values beyond a REAL, integers beyond 32 bits,
// text), at times cut short; the layouts that cannot be laid out read through the walk.
TEST(FormatReader, ReadsEveryRecordAsTheWalkReadsIt) {
  const std::vector<std::string> reals = {
      "1.23456789E+02", "-9.87654321E-03", "0.5", "-.5E1", "+1.25", "123456789", "1.5", "1.5D+02", "1.5 E+02",
      "", "1.5-2", "1e5", "1.0E+39", "-1.0E-46", "INF", "-NaN", "-", ".", "abc", "1.2.3", "  -25", "1E", "0.1e-2", "1.E2", "-.1E1"};
  const std::vector<std::string> ints = {"7", "-12", "1 2", "+", "", "x", "2147483647", "-2147483648", "99999999999", "1.5"};
  std::uint64_t seed = 99;
  auto next = [&](std::size_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((seed >> 33) % n);
  };
  // A field of width w from one of the forms, right- or left-justified.
  auto field = [&](const std::vector<std::string>& forms, int w) {
    std::string f = forms[next(forms.size())];
    if (next(4) == 0) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.*E", static_cast<int>(next(9)), (static_cast<double>(next(2000000)) - 1e6) * 1e-3);
      f = buf;
    }
    if (static_cast<int>(f.size()) > w) f.resize(w);
    return next(3) == 0 ? fixed(f, w) : std::string(w - f.size(), ' ') + f;
  };
  struct Case {
    const char* layout;
    const char* kinds;  // r REAL, i INTEGER, d DOUBLE, t a text of 4: the targets in order
    const char* edits;  // per target: f a real field, i an integer field, t text
    std::vector<int> widths;
    bool laidout;
  };
  const std::vector<Case> cases = {
      {"(3F10.5,I3,I7,1P31E15.8)", "rrriirrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr", "fffiiffffffffffffffffffffffffffffff",
       {10, 10, 10, 3, 7, 15}, true},
      {"(BZ,F5.2,1X,I3,BN,F5.2,2PE10.2,TL4,I2,T1,G6.1,0P,ES9.2)", "rirrirr", "fiffiff", {5, 4, 5, 10, 0, 0, 9}, true},
      {"(F6.2,I4,F6.0,I5,A4,D8.1)", "drirtd", "fifitf", {6, 4, 6, 5, 4, 8}, true},
      {"(2(F4.1,1X),'ab',I3,3X,:,F4.0)", "rrir", "ffif", {5, 5, 5, 6}, true},
      {"(A,F6.2)", "tr", "tf", {4, 6}, false},  // A without a width: known only from the target
      {"(F6.2/I3)", "ri", "fi", {6, 3}, false},  // a second record
      {"(2F5.1)", "rrr", "fff", {5, 5, 5}, false},  // reversion to a second record
  };
  for (const Case& c : cases) {
    const std::size_t n = std::strlen(c.kinds);
    std::vector<float> fr(n), gr(n);
    std::vector<int> fi(n), gi(n);
    std::vector<double> fd(n), gd(n);
    std::vector<std::string> ft(n, "????"), gt(n, "????");
    std::vector<FIn> fast, walk;
    for (std::size_t j = 0; j < n; ++j) {
      switch (c.kinds[j]) {
        case 'r': fast.push_back({FIn::Real, &fr[j]}), walk.push_back({FIn::Real, &gr[j]}); break;
        case 'i': fast.push_back({FIn::Int, &fi[j]}), walk.push_back({FIn::Int, &gi[j]}); break;
        case 'd': fast.push_back({FIn::Double, &fd[j]}), walk.push_back({FIn::Double, &gd[j]}); break;
        default: fast.push_back({FIn::Text, &ft[j]}), walk.push_back({FIn::Text, &gt[j]}); break;
      }
    }
    const FmtReader reader(c.layout, fast);
    EXPECT_EQ(reader.laidout(), c.laidout) << c.layout;
    for (int rec = 0; rec < 400; ++rec) {
      std::string line;
      for (std::size_t j = 0; j < n; ++j) {
        const int w = c.widths[std::min(j, c.widths.size() - 1)];
        const char e = c.edits[std::min(j, std::strlen(c.edits) - 1)];
        line += e == 'i' ? field(ints, w) : e == 't' ? field({"abcd", "x", ""}, w) : field(reals, w);
      }
      if (next(5) == 0) line.resize(next(line.size() + 1));
      for (std::size_t j = 0; j < n; ++j) {
        fr[j] = gr[j] = -7.0f;
        fi[j] = gi[j] = -7;
        fd[j] = gd[j] = -7.0;
        ft[j] = gt[j] = "????";
      }
      const int got = reader.read(line);
      const int want = fmtreadrecord(line, c.layout, walk);
      ASSERT_EQ(got, want) << c.layout << " [" << line << "]";
      EXPECT_EQ(std::memcmp(fr.data(), gr.data(), n * sizeof(float)), 0) << c.layout << " [" << line << "]";
      EXPECT_EQ(fi, gi) << c.layout << " [" << line << "]";
      EXPECT_EQ(std::memcmp(fd.data(), gd.data(), n * sizeof(double)), 0) << c.layout << " [" << line << "]";
      EXPECT_EQ(ft, gt) << c.layout << " [" << line << "]";
    }
  }
}

TEST(FormatInput, RecordsRunOut) {
  std::vector<std::string> recs = {"  1", "  2"};
  int a = 0, b = 0, c = -5;
  EXPECT_EQ(fmtparse("(I3)", recs, {{FIn::Int, &a}, {FIn::Int, &b}, {FIn::Int, &c}}), IOEOF);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, -5);
  EXPECT_EQ(fmtparse("(I3)", {}, {{FIn::Int, &a}}), IOEOF);
  EXPECT_EQ(fmtread("  7", "(I3/I3)", a, b), IOEOF);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(fmtread("abc", "('x')", a), 1);  // nothing in the layout reads a target
  EXPECT_EQ(fmtread("abc", "(3X)"), 0);
}

TEST(FormatInput, TextFields) {
  struct {
    const char* rec;
    const char* f;
    std::size_t len;
    const char* want;
  } cases[] = {
      {"abcdef", "(A)", 4, "abcd"},    {"abcdef", "(A6)", 4, "cdef"}, {"abcdef", "(A2)", 4, "ab  "},
      {"ab", "(A)", 4, "ab  "},        {"abcde", "(A8)", 4, "bcde"},  {"abcdef", "(T3,A2)", 4, "cd  "},
      {"abcdef", "(2X,A)", 0, "cdef"}, {"abcdef", "(A3)", 0, "abc"},  {"", "(A)", 3, "   "},
  };
  for (const auto& c : cases) {
    std::string s(c.len, '?');
    EXPECT_EQ(fmtread(c.rec, c.f, s), 0) << c.rec << c.f;
    EXPECT_EQ(s, c.want) << c.rec << " " << c.f;
  }
  // Text kept in an integer by A1 comes back by A1.
  int ch = 0;
  ASSERT_EQ(fmtread("Q", "(A1)", ch), 0);
  EXPECT_EQ(fmt("(A1)", ch), "Q");
}

TEST(FormatInput, HexMaskAndBlankHandling) {
  int m = 0;
  for (const char* f : {" 3FFFFFF", "03FFFFFF", "3ffffff "}) {
    ASSERT_EQ(fmtread(f, "(Z8)", m), 0) << f;
    EXPECT_EQ(m, 67108863) << f;
  }
  ASSERT_EQ(fmtread("FFFFFFFF", "(Z8)", m), 0);
  EXPECT_EQ(m, -1);
  int i = 0;
  ASSERT_EQ(fmtread(" 1 2 ", "(I5)", i), 0);
  EXPECT_EQ(i, 12);
  ASSERT_EQ(fmtread(" 1 2 ", "(BZ,I5)", i), 0);
  EXPECT_EQ(i, 1020);
  ASSERT_EQ(fmtread("  ", "(I2)", i), 0);
  EXPECT_EQ(i, 0);
}

TEST(FormatRoundTrip, ScientificNineDigitsRestoresEveryFloat) {
  // 1PE15.8 carries nine significant digits, enough for any float; the exponent is written,
  // so reading under the same 1P takes the value as written.
  std::uint32_t s = 12345;
  for (int n = 0; n < 20000; ++n) {
    s = s * 1664525u + 1013904223u;
    std::uint32_t b = (s & 0x807FFFFFu) | ((((s >> 23) & 0xFFu) % 200u + 27u) << 23);  // finite, normal
    float x;
    std::memcpy(&x, &b, sizeof x);
    std::string rec = fmt("(1PE15.8)", x);
    float y = 0;
    ASSERT_EQ(fmtread(rec, "(1PE15.8)", y), 0) << rec;
    ASSERT_EQ(x, y) << rec;
  }
}

TEST(FormatRoundTrip, RecordsOfMixedLayouts) {
  std::array<float, 3> cell{5.4321f, 6.5f, 7.25f};
  int n = -12;
  std::string name = fixed("PHASE", 8);
  std::string rec = fmt("(3F10.5,I5,2X,A8,Z9,E15.7)", cell, n, name, 0x3FFFFFF, 6.25e-7f);
  std::array<float, 3> c2{};
  int n2 = 0, m2 = 0;
  std::string name2(8, ' ');
  float e2 = 0;
  ASSERT_EQ(fmtread(rec, "(3F10.5,I5,2X,A8,Z9,E15.7)", c2, n2, name2, m2, e2), 0) << rec;
  EXPECT_EQ(c2, cell);
  EXPECT_EQ(n2, n);
  EXPECT_EQ(name2, name);
  EXPECT_EQ(m2, 0x3FFFFFF);
  EXPECT_EQ(e2, 6.25e-7f);
  // Several records through "/" and reversion.
  std::vector<int> v(12);
  for (int k = 0; k < 12; ++k) v[k] = k * k - 20;
  auto recs = fmtrecords("(5I5)", ints(v));
  ASSERT_EQ(recs.size(), 3u);
  std::vector<int> back(12, 99);
  std::vector<FIn> t;
  for (int& x : back) t.push_back({FIn::Int, &x});
  EXPECT_EQ(fmtparse("(5I5)", recs, t), 0);
  EXPECT_EQ(back, v);
}

TEST(FormatUnits, WriteAndReadLinesOfAUnit) {
  kvel::test::ScratchDir dir("fmtunit");
  OpenArgs a;
  a.file = dir.file("rec.txt");
  a.status = "NEW";
  ASSERT_EQ(openunit(31, a), 0);
  EXPECT_EQ(fmtwrite(31, "(I5,F8.3/A)", 7, 2.5f, "second"), 0);
  EXPECT_EQ(fmtwrite(31, "(2I3)", 1, 2, 3), 0);  // reversion: two lines
  closeunit(31);
  EXPECT_EQ(kvel::test::readfile(a.file), "    7   2.500\nsecond\n  1  2\n  3\n");

  a.status = "OLD";
  ASSERT_EQ(openunit(31, a), 0);
  int i = 0, j = 0, k = 0;
  float x = 0;
  std::string s(6, ' ');
  EXPECT_EQ(fmtreadu(31, "(I5,F8.3/A)", i, x, s), 0);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(x, 2.5f);
  EXPECT_EQ(s, "second");
  EXPECT_EQ(fmtreadu(31, "(2I3)", i, j, k), 0);  // reversion reads the next line
  EXPECT_EQ(i * 100 + j * 10 + k, 123);
  EXPECT_LT(fmtreadu(31, "(I3)", i), 0);  // end of file
  closeunit(31);

  kvel::test::writefile(a.file, "  12\r\nab\r\n");
  ASSERT_EQ(openunit(31, a), 0);
  std::string t(4, '?');
  EXPECT_EQ(fmtreadu(31, "(I4/A)", i, t), 0);  // a CR before the line end is no data
  EXPECT_EQ(i, 12);
  EXPECT_EQ(t, "ab  ");
  closeunit(31);
}

TEST(ListRead, FreeFormatItems) {
  float a = -1, b = -1;
  int i = -1, j = -1, k = -1;
  std::string s(6, '?');
  struct Case {
    const char* text;
    int rc;
    float a, b;
  } cases[] = {
      {"0.25 1.5", 0, 0.25f, 1.5f},     {"0.25,1.5 9 9", 0, 0.25f, 1.5f}, {" 1e-2 , -3D1", 0, 0.01f, -30.0f},
      {"2*0.5", 0, 0.5f, 0.5f},         {"7 /", 0, 7.0f, -1.0f},          {",4", 0, -1.0f, 4.0f},
      {"1 , , 2", 0, 1.0f, -1.0f},      {"3", IOEOF, 3.0f, -1.0f},        {"", IOEOF, -1.0f, -1.0f},
      {"1 x", 1, 1.0f, -1.0f},          {"1 .", 1, 1.0f, -1.0f},          {"1.5+2 1", 0, 150.0f, 1.0f},
  };
  for (const auto& c : cases) {
    a = b = -1;
    EXPECT_EQ(lstread(c.text, a, b), c.rc) << c.text;
    EXPECT_EQ(a, c.a) << c.text;
    EXPECT_EQ(b, c.b) << c.text;
  }
  EXPECT_EQ(lstread("3 -4 +5", i, j, k), 0);
  EXPECT_EQ(i * 100 + j * 10 + k, 300 - 40 + 5);
  EXPECT_EQ(lstread("1.5", i), 1);  // an integer takes no point
  EXPECT_EQ(lstread("'it''s a' next", s, i), 1);
  EXPECT_EQ(s, "it's a");
  EXPECT_EQ(lstread("word, 2*", s, i, j), 0);
  EXPECT_EQ(s, "word  ");
}
