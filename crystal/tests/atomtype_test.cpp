/*
 * Tests how atom-type scattering data is read. SetUp writes a file of fixed-width keyed records
 * and opens it on `unit`. Each fixture test then calls `rdtypdt` through `read()` to collect one
 * type's weight, scattering length, form factors, anomalous and absorption terms, the j0/j2
 * coefficients and g. `read()` fills every output with -1 first, so the zeros and the 2.0 defaults
 * the tests expect must be written by `rdtypdt`. The `atfftyp` test shows how a type name splits
 * into a 4-character part and a 6-character part, the two pieces the fixture's record keys are
 * built from.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "crystal/atomtype.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/isam.hpp"
#include "tests/support/support.hpp"

using namespace kvel;

namespace {

// Fields right-justified in their widths, one after another.
std::string fields(const std::vector<std::pair<int, std::string>>& f) {
  std::string s;
  // Each value is padded on the left with (width - length) spaces, so {5, "2.1"} gives two spaces
  // then "2.1".
  for (const auto& [w, v] : f) s += std::string(static_cast<std::size_t>(w) - v.size(), ' ') + v;
  return s;
}

// Nine values in 7-column fields, 63 characters in all, the body of a nine-coefficient record.
std::string nine(const char* const (&v)[9]) {
  std::vector<std::pair<int, std::string>> f;
  for (const char* x : v) f.push_back({7, x});
  return fields(f);
}

// Outputs of one `rdtypdt` call, sized 9, 10 and 7 as `rdtypdt` takes them. The -1 defaults make
// any field the reader leaves unset fail a comparison.
struct Scattering {
  float weight = -1, blen = -1, g = -1;
  std::array<float, 9> ffac{}, j0{}, j2{};
  std::array<float, 10> xan{};
  std::array<float, 7> absc{};
};

class AtomTypes : public ::testing::Test {
 protected:
  kvel::test::ScratchDir dir{"atomtype"};
  // The unit number that `openunit`, `read()` and TearDown all use.
  int unit = 31;

  void SetUp() override {
    // The same nine coefficients go into the FE+3 and plain FE records, so FE_57 can be checked
    // against them.
    const std::string fe = nine({"11.7695", "4.7611", "7.3573", "0.3072", "3.5222", "15.3535", "2.3045", "76.8805",
                                 "1.0369"});
    // Key and body pairs, written in this order. The last pair has an all-Z key and an empty body.
    const std::vector<std::pair<std::string, std::string>> recs = {
        {"     VERSION", "    6"},
        // Iron(3+): X-ray, <j0>, <j2> with g, anomalous pairs and absorption, neutron.
        {" AFAC FE+3  ", fe},
        {" AFAC FE+3 M", nine({"0.3972", "13.2442", "0.6295", "4.9034", "-0.0314", "0.3496", "0", "0", "0.0044"})},
        {" AFAC FE+3 N", nine({"1.6490", "16.5593", "1.9064", "6.1325", "0.5206", "2.1370", "0", "0", "0.0035"}) +
                             fields({{5, "2.1"}})},
        {" AFAC FE_XAN", " " + fields({{6, "-1.1"}, {6, "3.2"}, {6, "0.3"}, {6, "1.5"}, {6, "-0.4"}, {6, "0.9"},
                                       {6, "0.2"}, {6, "0.6"}, {6, "-0.1"}, {6, "0.4"}})},
        {" AFAC FE_XAB", fields({{7, "302.9"}, {6, "38.5"}, {6, "49.3"}, {6, "5.7"}, {6, "1.4"}})},
        {" AFAC FE_   ", fields({{7, "55.847"}, {6, "0.954"}, {6, "1.1"}, {6, "1.42"}})},
        // Oxide ion: X-ray record only, and the element's neutron record.
        {" AFAC  O-2  ", nine({"4.758", "7.831", "3.637", "30.05", "0", "0", "0", "0", "1.594"})},
        {" AFAC  O    ", nine({"3.0485", "13.2771", "2.2868", "5.7011", "1.5463", "0.3239", "0.867", "32.9089",
                               "0.2508"})},
        {" AFAC  O_   ", fields({{7, "15.999"}, {6, "0.5803"}, {6, "0.0"}, {6, "0.0001"}})},
        // An isotope: the element's X-ray record, the isotope's neutron record.
        {" AFAC FE    ", fe},
        {" AFAC FE_57 ", fields({{7, "56.935"}, {6, "0.23"}, {6, "0.3"}, {6, "1.4"}})},
        // Deuterium, and tritium as the atomic data loader files a suffixed name.
        {" AFAC  D_   ", fields({{7, "2.014"}, {6, "0.6671"}, {6, "0.0"}, {6, "0.0003"}})},
        {" AFAC  T_3  ", fields({{7, "3.016"}, {6, "0.478"}, {6, "0.0"}, {6, "0.0"}})},
        // A "N" record with g left blank.
        {" AFAC  C   N", nine({"1", "2", "3", "4", "5", "6", "7", "8", "9"})},
        // Resonance forms: a full one, one with R1 = R2 = 0, one with no width next to E0.
        {" AFAC SM_149", fields({{7, "148.917"}, {6, "-1.9"}, {6, "0.5"}, {7, "100.0"}, {6, "0.0973"}, {6, "0.1"},
                                 {6, "0.3"}, {6, "0.5"}, {6, "0.1"}, {6, "2.0"}}) +
                             "  RS"},
        {" AFAC GD_157", fields({{7, "156.924"}, {6, "6.5"}, {6, "0"}, {7, "0"}, {6, "0.03"}, {6, "0.1"}, {6, "0.2"},
                                 {6, "0.5"}, {6, "0.1"}, {6, "2.0"}}) +
                             "  RS"},
        {" AFAC EU_151", fields({{7, "150.92"}, {6, "6.1"}, {6, "0.5"}, {7, "10.0"}, {6, "81.807"}, {6, "0"},
                                 {6, "0"}, {6, "0"}, {6, "0"}, {6, "0"}}) +
                             "  RS"},
        {"ZZZZZZZZZZZZ", ""},
    };
    kvel::test::writeexp("T.EXP", recs);
    OpenArgs a;
    a.file = "T.EXP";
    a.status = "OLD";
    a.access = Access::Direct;
    // The file is reopened as an existing direct-access file with record length 82.
    a.recl = 82;
    // A non-zero status makes SetUp fail, and gtest then skips the test body.
    ASSERT_EQ(openunit(unit, a), 0);
  }
  void TearDown() override { closeisam(unit, "KEEP"); }

  Scattering read(std::string_view type) {
    Scattering s;
    s.ffac.fill(-1);
    s.j0.fill(-1);
    s.j2.fill(-1);
    s.xan.fill(-1);
    s.absc.fill(-1);
    // The type goes through `fixed(type, 8)` before the call. Every output array is passed by
    // reference and filled in place.
    rdtypdt(unit, fixed(type, 8), s.weight, s.blen, s.ffac, s.xan, s.absc, s.j0, s.j2, s.g);
    return s;
  }
};

}  // namespace

// One-letter symbols get a leading space in both parts. A charge stays in t4 but is dropped from
// t6, and an isotope suffix goes to t6 while t4 keeps the bare symbol. For example, FE+3 gives
// "FE+3" and "FE_   ", and FE_57 gives "FE  " and "FE_57 ". SIV gives "SIV " but "SI_   ".
TEST(Atfftyp, KeyParts) {
  struct Case {
    const char *type, *t4, *t6;
  };
  const std::vector<Case> cases = {
      {"O", " O  ", " O_   "},     {"O-2", " O-2", " O_   "},    {"O_17", " O  ", " O_17 "},
      {"FE", "FE  ", "FE_   "},    {"FE+3", "FE+3", "FE_   "},   {"FE_57", "FE  ", "FE_57 "},
      {"SIV", "SIV ", "SI_   "},   {"D", " D  ", " D_   "},      {"H_2", " H  ", " H_2  "},
      {"T_3", " T  ", " T_3  "},   {"CU+1", "CU+1", "CU_   "},   {"GD_157", "GD  ", "GD_157"},
  };
  for (const auto& c : cases) {
    // Both parts are pre-filled with '?', so any position `atfftyp` leaves unwritten fails the
    // comparison.
    std::string t4(4, '?'), t6(6, '?');
    atfftyp(fixed(c.type, 8), t4, t6);
    EXPECT_EQ(t4, c.t4) << c.type;
    EXPECT_EQ(t6, c.t6) << c.type;
  }
}

TEST_F(AtomTypes, OrdinaryTypeReadsEveryRecord) {
  Scattering s = read("FE+3");
  const float ffac[9] = {11.7695f, 4.7611f, 7.3573f, 0.3072f, 3.5222f, 15.3535f, 2.3045f, 76.8805f, 1.0369f};
  for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(s.ffac[k], ffac[k]) << k;
  // j0 comes from the " M" record and j2 from the " N" record. g is the extra 5-column field after
  // the N record's nine values.
  EXPECT_FLOAT_EQ(s.j0[1], 13.2442f);
  EXPECT_FLOAT_EQ(s.j0[4], -0.0314f);
  EXPECT_FLOAT_EQ(s.j0[8], 0.0044f);
  EXPECT_FLOAT_EQ(s.j2[0], 1.6490f);
  EXPECT_FLOAT_EQ(s.j2[8], 0.0035f);
  EXPECT_FLOAT_EQ(s.g, 2.1f);
  // XAN(1,1), XAN(2,1), XAN(1,2), ... in record order.
  const float xan[10] = {-1.1f, 3.2f, 0.3f, 1.5f, -0.4f, 0.9f, 0.2f, 0.6f, -0.1f, 0.4f};
  for (int k = 0; k < 10; ++k) EXPECT_FLOAT_EQ(s.xan[k], xan[k]) << k;
  // The first five values come from the FE_XAB record. The last two are the third and fourth
  // fields of the FE_ record (1.1 and 1.42).
  const float absc[7] = {302.9f, 38.5f, 49.3f, 5.7f, 1.4f, 1.1f, 1.42f};
  for (int k = 0; k < 7; ++k) EXPECT_FLOAT_EQ(s.absc[k], absc[k]) << k;
  EXPECT_FLOAT_EQ(s.weight, 55.847f);
  EXPECT_FLOAT_EQ(s.blen, 0.954f);
}

TEST_F(AtomTypes, IonAndIsotopeKeys) {
  // O-2 has only its own X-ray record. It has no M, N, XAN or XAB records, so those outputs come
  // back 0 and g comes back 2.0, while weight, blen and absc[5..6] come from " O_".
  Scattering o2 = read("O-2");
  EXPECT_FLOAT_EQ(o2.ffac[0], 4.758f);
  EXPECT_FLOAT_EQ(o2.ffac[8], 1.594f);
  EXPECT_FLOAT_EQ(o2.weight, 15.999f);
  EXPECT_FLOAT_EQ(o2.blen, 0.5803f);
  EXPECT_EQ(o2.g, 2.0f);  // no " N" record
  for (float v : o2.j0) EXPECT_EQ(v, 0.0f);
  for (float v : o2.xan) EXPECT_EQ(v, 0.0f);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(o2.absc[k], 0.0f);
  EXPECT_FLOAT_EQ(o2.absc[6], 0.0001f);

  Scattering o = read("O");
  // O has its own X-ray record but shares the " O_" record with O-2, so its blen is the same.
  EXPECT_FLOAT_EQ(o.ffac[0], 3.0485f);
  EXPECT_FLOAT_EQ(o.blen, 0.5803f);

  Scattering fe57 = read("FE_57");
  // t4 for FE_57 is "FE  ", which selects the plain FE record. Its absorption values also come
  // from the FE_XAB record.
  EXPECT_FLOAT_EQ(fe57.ffac[0], 11.7695f);  // the element's X-ray record
  EXPECT_FLOAT_EQ(fe57.absc[0], 302.9f);
  EXPECT_FLOAT_EQ(fe57.weight, 56.935f);
  EXPECT_FLOAT_EQ(fe57.blen, 0.23f);
  // absc[5] is 0.3, the third field of FE_57's own record, not the 1.1 from FE_.
  EXPECT_FLOAT_EQ(fe57.absc[5], 0.3f);
}

TEST_F(AtomTypes, HydrogenIsotopes) {
  // Both D and D_2 give the values of the " D_" record.
  for (const char* t : {"D", "D_2"}) {
    Scattering d = read(t);
    EXPECT_FLOAT_EQ(d.weight, 2.014f) << t;
    EXPECT_FLOAT_EQ(d.blen, 0.6671f) << t;
  }
  // The loader files T_3 under its suffixed key; the plain key has no record here.
  Scattering t3 = read("T_3");
  EXPECT_FLOAT_EQ(t3.weight, 3.016f);
  EXPECT_FLOAT_EQ(t3.blen, 0.478f);
  // Plain T: no record at all.
  Scattering t = read("T");
  EXPECT_EQ(t.weight, 0.0f);
  EXPECT_EQ(t.blen, 0.0f);
}

TEST_F(AtomTypes, MissingRecordsAndBlankLandeFactor) {
  // XE has no records at all. Everything comes back zero except g, which defaults to 2.0.
  Scattering x = read("XE");
  EXPECT_EQ(x.weight, 0.0f);
  EXPECT_EQ(x.blen, 0.0f);
  EXPECT_EQ(x.g, 2.0f);
  for (float v : x.ffac) EXPECT_EQ(v, 0.0f);
  for (float v : x.j2) EXPECT_EQ(v, 0.0f);
  for (float v : x.absc) EXPECT_EQ(v, 0.0f);

  Scattering c = read("C");
  // A blank g field gives 0, unlike a missing N record, which gives 2.0. j2[8] = 9 shows that the
  // record was read.
  EXPECT_EQ(c.g, 0.0f);  // the record is there, its g columns are blank
  EXPECT_EQ(c.j2[8], 9.0f);
}

TEST_F(AtomTypes, ResonanceForm) {
  // BLEN + R1 sum(w T/D), 6.544E6 R2 sum(w T/D^2), 2.0E4 R2 sum(w/D) - ABSC(7).
  auto expect = [](double b, const double r[8], double& blen, double& a6, double& a7) {
    // There are three resonances, at energies r[2], r[5] and r[7], with weights 1, r[4] and r[6].
    // r[3] is a width shared by all three, so d = (E0 - E)^2 + width^2.
    const double e0 = 81.80703, e[3] = {r[2], r[5], r[7]}, w[3] = {1, r[4], r[6]};
    double sb = 0, s7 = 0, s6 = 0;
    for (int k = 0; k < 3; ++k) {
      double t = e0 - e[k], d = t * t + r[3] * r[3];
      // A term is dropped only when its energy equals e0 and the width is 0, which would otherwise
      // divide by zero.
      if (d == 0) continue;
      sb += w[k] * t / d, s7 += w[k] * t / (d * d), s6 += w[k] / d;
    }
    blen = b + r[0] * sb;
    a7 = 6.544E6 * r[1] * s7;
    a6 = 2.0E4 * r[1] * s6 - a7;
  };
  // These are the SM_149 fields after weight and blen. R1 = 0.5 and R2 = 100.0.
  const double r[8] = {0.5, 100.0, 0.0973, 0.1, 0.3, 0.5, 0.1, 2.0};
  double blen, a6, a7;
  expect(-1.9, r, blen, a6, a7);
  Scattering sm = read("SM_149");
  EXPECT_FLOAT_EQ(sm.weight, 148.917f);
  // The tolerances are relative, because the resonance sums can be large.
  EXPECT_NEAR(sm.blen, blen, 1e-5 * std::fabs(blen));
  EXPECT_NEAR(sm.absc[5], a6, 1e-4 * std::fabs(a6));
  EXPECT_NEAR(sm.absc[6], a7, 1e-4 * std::fabs(a7));

  // R1 = R2 = 0: the plain scattering length and no absorption.
  Scattering gd = read("GD_157");
  // The GD_157 record has R1 = R2 = 0 in its third and fourth fields, so blen stays at its second
  // field, 6.5.
  EXPECT_FLOAT_EQ(gd.blen, 6.5f);
  EXPECT_EQ(gd.absc[5], 0.0f);
  EXPECT_EQ(gd.absc[6], 0.0f);

  // No width and a resonance energy next to E0: large but finite values.
  Scattering eu = read("EU_151");
  EXPECT_TRUE(std::isfinite(eu.blen) && std::isfinite(eu.absc[5]) && std::isfinite(eu.absc[6]));
  // By the formula above, the first term alone is 0.5 * 3e-5 / 9e-10, about 1.7e4, so the check
  // only asks for more than 1000.
  EXPECT_GT(eu.blen, 1000.0f);
}
