// The powder-histogram defaults end to end: the test driver starts a run on a fixture
// experiment and writes the defaults; the records of the file are checked afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

using Live = std::map<std::string, std::string>;

const std::string kEnded = "STOP Phase driver ended statement executed\n";

// The records of AFTER that are new or changed against BEFORE.
Live changed(const Live& before, const Live& after) {
  Live d;
  for (const auto& [k, t] : after) {
    auto it = before.find(k);
    if (it == before.end() || it->second != t) d[k] = t;
  }
  return d;
}

RunResult defaults() { return run(program("drv_editors_phase"), {"TEST", "profset"}, ""); }

Records base(const std::string& nphas, const std::string& nhst, const std::string& htyp) {
  return {{"     VERSION", "    6"},
          {"      DESCR ", "  Powder defaults test"},
          {"ZZZZZZZZZZZZ", "  Last EXP file record"},
          {" EXPR NPHAS ", nphas},
          {" EXPR  NHST ", nhst},
          {" EXPR  HTYP1", htyp}};
}

const char* kCoeff1 = "   0.100000E+01   0.200000E+01   0.300000E+01   0.400000E+01";
const char* kCoeff2 = "   0.500000E+01   0.600000E+01";

Records xraypowder() {
  Records r = base("    1    0    0    0    0    0    0    0    0", "    1", "  PXC ");
  r.push_back({"HST  1PRCF1 ", "    2    6   0.01000  extra text past column 20"});
  r.push_back({"HST  1PRCF11", kCoeff1});
  r.push_back({"HST  1PRCF12", kCoeff2});
  r.push_back({"HST  1 ICONS", "  0.154056  0.000000  0.000000"});
  return r;
}

TEST(PowderDefaults, XrayPowderHistogramGetsEveryDefaultRecord) {
  ScratchDir dir("psx");
  writeexp("TEST.EXP", xraypowder());
  const Live before = live("TEST.EXP");
  RunResult r = defaults();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(r.out.find("ISAM"), std::string::npos);
  const Live expected = {
      {"HAP1 1PRCF  ", "    2    6   0.01000"},
      {"HAP1 1PRCF 1", kCoeff1},
      {"HAP1 1PRCF 2", kCoeff2},
      {"HAP1 1PHSFR ", "     1.0000        N    0"},
      {"HAP1 1EXTPOW", "    0.00000E+00    N    0"},
      {"HAP1 1RADDAM", "    0.00000E+00    N    0      0.00"},
      {"HAP1 1NAXIS ", "    1"},
      {"HAP1 1PREFO1", "   1.00000   1.00000   0.00000   0.00000   1.00000   NN    0"},
      {"HAP1 1 ZONE ", "    0    0    0    0"},
      {"HST  1BAKGD ", "    2    3    Y    0    Y"},
      {"HST  1BAKGD1", "   0.100000E+01"},
      {"HST  1ABSCOR", "   0.000000E+00   0.000000E+00    N    0"},
      {"HST  1HSCALE", "   1.000000E+00    Y    0"},
      {"HST  1 NPHAS", "    1    0    0    0    0    0    0    0    0"},
      {"HST  1 EPHAS", "    0    0    0    0    0    0    0    0    0    Y"},
      {"HST  1CHI   ", "    0.0000"},
      {"HST  1PHI   ", "    0.0000"},
      {"HST  1DETAZM", "    0.0000"},
      {"HST  1OMEGA ", "    0.0000    Y"},
      {"HST  1 ICONR", "  0.154056  0.000000  0.000000"},
  };
  EXPECT_EQ(changed(before, live("TEST.EXP")), expected);
}

TEST(PowderDefaults, SecondCallChangesOnlyTheIconrCopy) {
  ScratchDir dir("psx2");
  writeexp("TEST.EXP", xraypowder());
  ASSERT_EQ(defaults().err, kEnded);
  // Change " ICONS" behind the editor's back: only its copy follows.
  Records recs = readexprecords("TEST.EXP");
  for (auto& [k, t] : recs)
    if (k == "HST  1 ICONS") t = "  0.709300";
  writeexp("TEST.EXP", recs);
  const Live before = live("TEST.EXP");
  const std::size_t size = readfile("TEST.EXP").size();
  ASSERT_EQ(defaults().err, kEnded);
  EXPECT_EQ(changed(before, live("TEST.EXP")), (Live{{"HST  1 ICONR", "  0.709300"}}));
  EXPECT_EQ(readfile("TEST.EXP").size(), size);
}

// Phase 1 (nuclear) and phase 2 (magnetic); a time-of-flight neutron powder histogram whose
// pair with phase 1 exists, a single-crystal neutron and a single-crystal X-ray histogram, and a
// constant-wavelength neutron powder histogram with a magnetic reflection record.
Records neutrons() {
  Records r = base("    1    2    0    0    0    0    0    0    0", "    4", "  PNT  SNC  SXC  PNC ");
  r.push_back({"HST  1PRCF  ", "    3    4"});
  r.push_back({"HST  1PRCF 1", kCoeff1});
  r.push_back({"HST  1DETAZM", "   12.5000"});
  r.push_back({"HAP1 1PRCF  ", "    3    4"});
  r.push_back({"HAP1 1PREFO1", "   1.00000   1.00000   0.00000   0.00000   1.00000   NN    2"});
  r.push_back({"HST  4PRCF1 ", "    1    0"});
  r.push_back({"HST  4PRCF11", kCoeff2});
  r.push_back({"HST  4MNREF ", "   12   0.5"});
  return r;
}

TEST(PowderDefaults, NeutronHistogramsAndAMagneticPhase) {
  ScratchDir dir("psn");
  writeexp("TEST.EXP", neutrons());
  const Live before = live("TEST.EXP");
  RunResult r = defaults();
  EXPECT_EQ(r.err, kEnded);
  const Live after = live("TEST.EXP");
  const Live d = changed(before, after);
  // The existing pair is left alone and lends its profile type to the new pairs.
  EXPECT_EQ(d.count("HAP1 1PRCF  "), 0u);
  EXPECT_EQ(d.count("HAP1 1PHSFR "), 0u);
  for (const char* hap : {"HAP1 4", "HAP2 1", "HAP2 4"})
    EXPECT_EQ(after.at(std::string(hap) + "PREFO1"), "   1.00000   1.00000   0.00000   0.00000   1.00000   NN    2") << hap;
  // The header under "PRCF  " and the coefficients under "PRCF <i>" are found too; NPRF 0
  // still copies one coefficient record.
  EXPECT_EQ(after.at("HAP2 1PRCF  "), "    3    4");
  EXPECT_EQ(after.at("HAP2 1PRCF 1"), kCoeff1);
  EXPECT_EQ(after.at("HAP2 4PRCF 1"), kCoeff2);
  EXPECT_EQ(after.count("HAP2 4PRCF 2"), 0u);
  // Time of flight: its own background; neutron: chi 90; omega without a flag; DETAZM kept.
  EXPECT_EQ(after.at("HST  1BAKGD "), "    4    4    Y    0    Y");
  EXPECT_EQ(after.at("HST  4BAKGD "), "    2    3    Y    0    Y");
  EXPECT_EQ(after.at("HST  1CHI   "), "   90.0000");
  EXPECT_EQ(after.at("HST  1OMEGA "), "    0.0000");
  EXPECT_EQ(after.at("HST  4OMEGA "), "    0.0000");
  EXPECT_EQ(after.at("HST  1DETAZM"), "   12.5000");
  EXPECT_EQ(after.at("HST  1 NPHAS"), "    1    2    0    0    0    0    0    0    0");
  EXPECT_EQ(after.at("HST  1 ICONR"), "");
  // Magnetic reflection records for every neutron histogram, powder or single crystal.
  EXPECT_EQ(after.at("HST  1MNREF "), "    0   1.00000");
  EXPECT_EQ(after.at("HST  2MNREF "), "    0   1.00000");
  EXPECT_EQ(after.at("HST  4MNREF "), "   12   0.50000");
  EXPECT_EQ(after.count("HST  3MNREF "), 0u);
  // Single-crystal histograms get nothing else.
  for (const auto& [k, t] : d)
    if (k[5] == '2' || k[5] == '3') { EXPECT_EQ(k, "HST  2MNREF "); }

  // A second call rewrites the magnetic records unchanged and the ICONR copies.
  const Live again = live("TEST.EXP");
  const std::size_t size = readfile("TEST.EXP").size();
  ASSERT_EQ(defaults().err, kEnded);
  EXPECT_TRUE(changed(again, live("TEST.EXP")).empty());
  EXPECT_EQ(readfile("TEST.EXP").size(), size);
}

// RECORDS filled up with other records to TOTAL records.
Records filled(Records records, int total) {
  for (int i = static_cast<int>(records.size()) + 1; i <= total; ++i) {
    const std::string n = std::to_string(i);
    records.push_back({"FILL" + std::string(8 - n.size(), '0') + n, "  filler"});
  }
  return records;
}

// The twenty default records of the X-ray powder histogram and its pair are counted before any
// is written: one record short of them, a line says so and the file's bytes are as they were
// (no stop of the store); with exact room they are all written and the file is full.
TEST(PowderDefaults, DefaultsOnANearlyFullFile) {
  const int added = 20;
  ScratchDir dir("psfull");
  const int total = 30000 - added + 1;
  writeexp("TEST.EXP", filled(xraypowder(), total));
  const std::string before = readfile("TEST.EXP");
  RunResult r = defaults();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(count(r.out, " *** ERROR - file TEST.EXP holds " + std::to_string(total) +
                             " of its 30000 records and cannot take 20 more - the default profile records are left as "
                             "they were\n"),
            1u)
      << r.out;
  EXPECT_EQ(readfile("TEST.EXP"), before);

  writeexp("TEST.EXP", filled(xraypowder(), 30000 - added));
  r = defaults();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(count(r.out, "ERROR"), 0u) << r.out;
  const Live after = live("TEST.EXP");
  EXPECT_EQ(readexprecords("TEST.EXP").size(), 30000u);
  EXPECT_EQ(after.at("HAP1 1 ZONE "), "    0    0    0    0");
  EXPECT_EQ(after.at("HST  1 ICONR"), "  0.154056  0.000000  0.000000");
}

TEST(PowderDefaults, SingleCrystalXrayOnlyWritesNothing) {
  ScratchDir dir("pssx");
  writeexp("TEST.EXP", base("    2    0    0    0    0    0    0    0    0", "    1", "  SXCI"));
  const std::string before = readfile("TEST.EXP");
  EXPECT_EQ(defaults().err, kEnded);
  EXPECT_EQ(readfile("TEST.EXP"), before);
}

TEST(PowderDefaults, MissingProfileRecordsStopTheRun) {
  struct Case {
    const char* drop;     // the record taken out of the fixture
    const char* message;  // the record store's stop names the second key tried
  };
  const Case cases[] = {
      {"HST  2PRCF1 ", " ISAM record with KEY = \"HST  2PRCF\" has problems.\n"},
      {"HST  2PRCF12", " ISAM record with KEY = \"HST  2PRCF 2\" has problems.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drop);
    ScratchDir dir("psmiss");
    Records r = base("    1    0    0    0    0    0    0    0    0", "    2", "  PXC  PXC ");
    for (int h : {1, 2}) {
      const std::string hst = "HST  " + std::to_string(h);
      r.push_back({hst + "PRCF1 ", "    2    6"});
      r.push_back({hst + "PRCF11", kCoeff1});
      r.push_back({hst + "PRCF12", kCoeff2});
    }
    std::erase_if(r, [&](const auto& rec) { return rec.first == c.drop; });
    writeexp("TEST.EXP", r);
    RunResult run = defaults();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    // The first histogram's pair was complete before the stop and stays.
    const Live after = live("TEST.EXP");
    EXPECT_EQ(after.count("HAP1 1 ZONE "), 1u);
    EXPECT_EQ(after.count("HAP1 2PHSFR "), 0u);
  }
}

TEST(PowderDefaults, UnreadableProfileHeaderStopsWithItsKey) {
  ScratchDir dir("psbad");
  Records r = base("    1    0    0    0    0    0    0    0    0", "    1", "  PXC ");
  r.push_back({"HST  1PRCF1 ", "    2   99"});  // more coefficients than nine records hold
  writeexp("TEST.EXP", r);
  RunResult run = defaults();
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("\"HST  1PRCF1 \""), std::string::npos) << run.out;
  EXPECT_EQ(live("TEST.EXP").count("HAP1 1PRCF 1"), 0u);
}

}  // namespace
}  // namespace kvel::test
