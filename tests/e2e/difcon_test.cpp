// DIFCON end to end: the real program in a scratch folder with a generated CAD-4 file and an
// instrument parameter file, answers on standard input; the stop text, the exit status, the
// experiment records and the bytes of the reflection files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/cad4gen.hpp"
#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

// The answers from the end of the phase editor to the end of the run: attenuator factors
// kept; standards not listed; default polynomial questions; no standards plot; all
// standards; polynomial correction; the psi scan not plotted, the last one copied whole.
const std::string TAIL = "/\n\n/\n\n\n\n\nN\n/\n\nY\n\n";
// A new phase 1 in the phase editor.
const std::string NEWPHASE = "I\nTest phase\nP 21/c\n8.5 10.25 12.75 104.5\nX\n";

struct Difcon : ::testing::Test {
  ScratchDir dir{"difcon"};
  kvel::test::Cad4File cad;

  void SetUp() override {
    kvel::test::Cad4Options o;
    o.psilen = 12;
    cad = kvel::test::cad4gen(o);
    kvel::test::writecad4("cad4.dat", cad);
    writeexp("CAD4.PRM", {{"INS   ATTN1 ", " 0.71073 1.0000015.00000 1.00000 1.00000 1.00000 1.00000"},
                          {"INS   CHIR  ", "   1.00000"}});
  }

  RunResult difcon(const std::string& answers, const std::string& name = "DEMO") {
    return kvel::test::run(kvel::test::program("DIFCON"), {name}, answers);
  }

  // A new experiment DEMO with histogram 1 filled from cad4.dat.
  RunResult fresh() {
    return difcon("y\nA test experiment\nCAD4.PRM\ncad4.dat\ny\n" + NEWPHASE + TAIL);
  }
};

TEST_F(Difcon, NewExperimentFromACad4File) {
  RunResult r = fresh();
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(r.err, DIFCONOK) << r.out;
  auto m = live("DEMO.EXP", false);
  EXPECT_EQ(m["      DESCR "], pad("  A test experiment"));
  EXPECT_EQ(m[" EXPR NMXTLS"], pad("    1    0    0    0    0    0    0    0    0"));
  EXPECT_EQ(m["HAP1 1XTLELM"], pad("   1 0 0 0 0 0 0 0 0"));
  EXPECT_EQ(m["HAP1 1ELMFR1"], pad("        1.00000    N    0"));
  EXPECT_EQ(m["HST  1HSCALE"], pad("        1.00000    Y    0"));
  EXPECT_EQ(m[" EXPR  NHST "], pad("    1"));
  EXPECT_EQ(m[" EXPR  HTYP1"], pad("  SXCI"));
  EXPECT_EQ(m["HST  1  INST"], pad("    1"));
  EXPECT_EQ(m["HST  1  HFIL"], pad("  cad4.dat"));
  EXPECT_EQ(m["INST 1  IFIL"], pad("  CAD4.PRM"));
  // The history record: " DIFCON ", the version tag and the 20-character date.
  const std::string h = m["    HSTRY  1"];
  EXPECT_EQ(h.substr(0, 16), " DIFCON  MacOSX ");
  EXPECT_NE(h[16], ' ');
  EXPECT_EQ(h[19], ' ');
  EXPECT_EQ(h.substr(36), std::string(32, ' '));
  // The cell from the orientation matrix, forced to the monoclinic class.
  // (the matrix is written with six decimals, so the cell comes back to about 1e-5).
  float abc[3], ang[3];
  ASSERT_EQ(std::sscanf(m["CRS1  ABC   "].c_str(), "%10f%10f%10f", &abc[0], &abc[1], &abc[2]), 3);
  ASSERT_EQ(std::sscanf(m["CRS1  ANGLES"].c_str(), "%10f%10f%10f", &ang[0], &ang[1], &ang[2]), 3);
  const float want[6] = {8.5f, 10.25f, 12.75f, 90.0f, 104.5f, 90.0f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(abc[i], want[i], 2e-4f) << i;
    EXPECT_NEAR(ang[i], want[i + 3], 2e-4f) << i;
  }
  EXPECT_EQ(m["CRS1  ANGLES"].substr(0, 10), "  90.00000");  // forced by the monoclinic class
  EXPECT_EQ(m["HST  1LAMBDA"].substr(0, 30), "  0.710730  0.709300  0.000000");
  // Every data reflection but the psi scan's measurements went to the reflection file.
  const int ndata = static_cast<int>(cad.of(kvel::test::Cad4Meas::Data).size());
  char nref[8];
  std::snprintf(nref, sizeof nref, "%5d", ndata);
  EXPECT_EQ(m["HST  1 NREF "], pad(nref));
  EXPECT_EQ(m["HST  1REFLEN"], pad("   36"));
  EXPECT_EQ(m["HST  1 NPSIS"], pad("    1"));
  std::string s01 = readfile("DEMO.S01");
  ASSERT_EQ(s01.size(), static_cast<std::size_t>(ndata) * 144u);
  // Record 1: h, k, l, 0, 11211, psi, 0, lambda ... intensity, 0, time, sigma, zeros.
  float f[36];
  std::memcpy(f, s01.data(), sizeof f);
  int w4, w5;
  std::memcpy(&w4, s01.data() + 12, 4);
  std::memcpy(&w5, s01.data() + 16, 4);
  const auto first = cad.of(kvel::test::Cad4Meas::Data).front();
  EXPECT_EQ(f[0], static_cast<float>(first.h));
  EXPECT_EQ(f[1], static_cast<float>(first.k));
  EXPECT_EQ(f[2], static_cast<float>(first.l));
  EXPECT_EQ(w4, 0);
  EXPECT_EQ(w5, 11211);
  EXPECT_FLOAT_EQ(f[7], 0.71073f);
  EXPECT_NEAR(f[20], first.itrue, 0.05 * first.itrue);
  EXPECT_GT(f[23], 0.0f);
  for (int w : {6, 8, 9, 19, 21, 24, 35}) EXPECT_EQ(f[w], 0.0f) << "word " << w + 1;
  // The listing holds the banner, the CAD-4 file line and the run.
  std::string lst = readfile("DEMO.LST");
  EXPECT_NE(lst.find("Program DIFCON Version MacOSX"), std::string::npos);
  EXPECT_NE(lst.find(" CAD4 file = cad4.dat"), std::string::npos);
}

TEST_F(Difcon, RerunReplacesTheHistogramWithTheSameFileAndCountsHistory) {
  ASSERT_EQ(fresh().err, DIFCONOK);
  const std::string first = readfile("DEMO.S01");
  // The stored "  HFIL" file exists, so it is opened without a question.
  const std::string again = "\n\nX\n" + TAIL;
  RunResult r = difcon(again);
  ASSERT_EQ(r.err, DIFCONOK) << r.out;
  EXPECT_EQ(r.out.find("Enter single crystal data file name"), std::string::npos);
  EXPECT_NE(r.out.find(" Histogram  1 is single crystal constant wave length"), std::string::npos);
  EXPECT_EQ(readfile("DEMO.S01"), first);
  ASSERT_EQ(difcon(again).err, DIFCONOK);
  auto m = live("DEMO.EXP", false);
  EXPECT_EQ(m.count("    HSTRY  3"), 1u);
  EXPECT_EQ(m[" EXPR  NHST "], pad("    1"));
  EXPECT_EQ(readfile("DEMO.S01"), first);
}

// An experiment whose phase 1 was deleted while phase 2 stays: the run says so in one line
// when the phase editor returns, before the CAD-4 file is read, and stops (status 2) with the
// histogram and its reflection file as they were.
TEST_F(Difcon, NoPhaseOneStopsBeforeTheDataStep) {
  ASSERT_EQ(fresh().err, DIFCONOK);
  Records recs;
  for (auto [k, t] : readexprecords("DEMO.EXP")) {
    if (k.compare(0, 4, "CRS1") == 0) k[3] = '2';
    if (k == " EXPR NPHAS ") t = "    0    1    0    0    0    0    0    0    0";
    recs.push_back({k, t});
  }
  writefile("DEMO.EXP", expbytes(recs));
  const std::string s01 = readfile("DEMO.S01");
  const auto before = live("DEMO.EXP", false);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    RunResult r = difcon("\n\nX\n" + TAIL);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.err, "STOP DIFCON aborted statement executed\n");
    const std::string line =
        " *** ERROR - The experiment has no phase 1, whose cell DIFCON writes: make phase 1 (I) or copy one into it "
        "(R) with the phase editor, then run DIFCON again\n";
    EXPECT_EQ(count(r.out, line), 1u) << r.out;
    EXPECT_TRUE(r.out.ends_with(line)) << r.out;
    EXPECT_HASNOT(r.out, "has problems");
    EXPECT_EQ(readfile("DEMO.S01"), s01);
    auto m = live("DEMO.EXP", false);
    for (const char* k : {"HST  1 NREF ", "CRS2  ABC   ", " EXPR NPHAS ", "HST  1  HFIL"}) EXPECT_EQ(m[k], before.at(k)) << k;
    EXPECT_EQ(m.count("CRS1  SG SYM"), 0u);
  }
}

// Histogram 1 filled again from a CAD-4 file without psi scans: the psi records of the
// first fill go, and nothing else of the histogram is left over from it.
TEST_F(Difcon, RefilledHistogramLosesTheOldPsiScans) {
  ASSERT_EQ(fresh().err, DIFCONOK);
  auto m = live("DEMO.EXP", false);
  ASSERT_EQ(m["HST  1 NPSIS"], pad("    1"));
  ASSERT_EQ(m.count("HST  1PSIA12"), 1u);
  kvel::test::Cad4Options o;
  o.psilen = 0;
  kvel::test::writecad4("cad4.dat", kvel::test::cad4gen(o));
  RunResult r = difcon("\n\nX\n/\n\n/\n\n\n\n\nN\n\n\n");
  ASSERT_EQ(r.err, DIFCONOK) << r.out;
  m = live("DEMO.EXP", false);
  for (const auto& [k, t] : m)
    EXPECT_TRUE(k.compare(0, 6, "HST  1") != 0 || (k.find("PSI") == std::string::npos)) << k;
  EXPECT_EQ(m["HST  1 NREF "], pad("  120"));
}

// Powder histogram 1, single-crystal histograms 2 (X-ray) and 3 (neutron), phase 1 and
// instrument set 1 already there.
Records threehist() {
  return difconexp({{"      DESCR ", "  Three histograms"},
                    {" EXPR  NHST ", "    3"},
                    {" EXPR  HTYP1", "  PXC  SXC  SNC"},
                    {" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"},
                    {"INST  NINSTS", "    1"},
                    {"INST 1  IFIL", "  CAD4.PRM"},
                    {"INST 1ATTN1 ", " 0.71073 1.0000015.00000 1.00000 1.00000 1.00000 1.00000"}},
                   {{"HST  2  INST", "    1"}, {"HST  3  INST", "    1"}});
}

TEST_F(Difcon, BothSingleCrystalHistogramsDeclinedAppendsHistogram4) {
  writeexp("DEMO.EXP", threehist());
  RunResult r = difcon("\nN\nN\ncad4.dat\ny\nX\n" + TAIL);
  ASSERT_EQ(r.err, DIFCONOK) << r.out;
  EXPECT_EQ(r.out.find(" Histogram  1 is single crystal"), std::string::npos);
  EXPECT_NE(r.out.find(" Histogram  2 is single crystal constant wave length"), std::string::npos);
  EXPECT_NE(r.out.find(" Histogram  3 is single crystal constant wave length"), std::string::npos);
  auto m = live("DEMO.EXP", false);
  EXPECT_EQ(m[" EXPR  NHST "], pad("    4"));
  EXPECT_EQ(m[" EXPR  HTYP1"], pad("  PXC  SXC  SNC  SXCI"));
  EXPECT_EQ(m[" EXPR NMXTLS"], pad("    0    0    0    1    0    0    0    0    0"));
  EXPECT_EQ(m["HAP1 4XTLELM"], pad("   1 0 0 0 0 0 0 0 0"));
  EXPECT_EQ(m["HST  4HSCALE"], pad("        1.00000    Y    0"));
  EXPECT_EQ(m["HST  4  INST"], pad("    1"));
  EXPECT_TRUE(exists("DEMO.S04"));
  // The powder histogram got its default records at the end of the run.
  EXPECT_EQ(m["HAP1 1PRCF  "], pad("    1    6   0.01000"));
  EXPECT_EQ(m["HST  1BAKGD "], pad("    2    3    Y    0    Y"));
}

// A data file that holds no CAD-4 record (a text, a reflection list) is refused once it is
// confirmed, before the phase editor: the histogram that was to be appended for it is not,
// and the experiment keeps every record but the run's history record.
TEST_F(Difcon, DataFileWithoutCad4RecordsIsRefusedLeavingTheExperiment) {
  const std::string raslist = "   1.00000   2.00000   3.00000  1    100" + std::string(465, ' ') + "\n";
  for (const std::string& text : {std::string("Notes on the crystal\n\nmeasured in May\n"), raslist}) {
    SCOPED_TRACE(text);
    writeexp("DEMO.EXP", threehist());
    writefile("notes.txt", text);
    auto before = live("DEMO.EXP", false);
    RunResult r = difcon("\nN\nN\nnotes.txt\ny\nX\n" + TAIL);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "STOP DIFCON aborted statement executed\n");
    EXPECT_NE(r.out.find(" Is this the correct file (<Y>/N/Q)? >"
                         " *** ERROR - The file notes.txt holds no CAD-4 record (of type 1, 2, 21, 31 or 32)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("phase"), std::string::npos) << r.out;
    auto after = live("DEMO.EXP", false);
    after.erase("    HSTRY  1");
    EXPECT_EQ(after, before);
    EXPECT_FALSE(exists("DEMO.S04"));
  }
}

TEST_F(Difcon, ReplacedHistogramLosesItsMarkersAndOldFiles) {
  Records recs = threehist();
  recs.insert(recs.end() - 1, {{"HST  2 NREFS", "   12"}, {"HST  2 NREFM", "   12"}});
  writeexp("DEMO.EXP", recs);
  writefile("DEMO.S02", std::string(100, 'x'));
  writefile("DEMO.M02", std::string(88, 'y'));
  RunResult r = difcon("\nY\ncad4.dat\ny\nX\n" + TAIL);
  ASSERT_EQ(r.err, DIFCONOK) << r.out;
  auto m = live("DEMO.EXP", false);
  EXPECT_EQ(m.count("HST  2 NREFS"), 0u);
  EXPECT_EQ(m.count("HST  2 NREFM"), 0u);
  EXPECT_FALSE(exists("DEMO.M02"));
  EXPECT_EQ(m[" EXPR  NHST "], pad("    3"));
  EXPECT_EQ(m[" EXPR  HTYP1"], pad("  PXC  SXCI SNC"));
  EXPECT_EQ(m.count("HST  2HSCALE"), 0u);  // no new-histogram records for a replaced one
  const std::string s02 = readfile("DEMO.S02");
  EXPECT_EQ(s02.size() % 144u, 0u);
  EXPECT_GT(s02.size(), 0u);
}

TEST_F(Difcon, HklpackRepacksWhatDifconWrote) {
  ASSERT_EQ(fresh().err, DIFCONOK);
  const std::string s01 = readfile("DEMO.S01");
  // The reflection list in the RAS layout (3F10.5,I3,I7,1P31E15.8), one line a record.
  std::string ras;
  for (std::size_t p = 0; p + 144 <= s01.size(); p += 144) {
    float f[36];
    int w4, w5;
    std::memcpy(f, s01.data() + p, sizeof f);
    std::memcpy(&w4, s01.data() + p + 12, 4);
    std::memcpy(&w5, s01.data() + p + 16, 4);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%10.5f%10.5f%10.5f%3d%7d", f[0], f[1], f[2], w4, w5);
    ras += buf;
    for (int w = 5; w < 36; ++w) {
      std::snprintf(buf, sizeof buf, "%15.8E", static_cast<double>(f[w]));
      ras += buf;
    }
    ras += "\n";
  }
  writefile("DEMO.RAS", ras);
  std::rename("DEMO.S01", "DEMO.OLD");
  RunResult r = kvel::test::run(kvel::test::program("HKLPACK"), {"DEMO"}, "");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" Conversion complete for this histogram"), std::string::npos) << r.out;
  EXPECT_EQ(readfile("DEMO.S01"), s01);
}

TEST_F(Difcon, DeclinedCreationStops) {
  RunResult r = difcon("n\n");
  EXPECT_EQ(r.status, 0);  // the user's choice
  EXPECT_EQ(r.err, "STOP Run terminated in STRTRN statement executed\n");
  EXPECT_FALSE(exists("DEMO.EXP"));
}

}  // namespace
}  // namespace kvel::test
