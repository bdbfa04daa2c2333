// Psi scans and the standards plot end to end through their test driver: reflections in a
// scratch folder, answers on standard input; the transcript, the marks left in IPSI, the psi
// records of the experiment file, the listing and the PostScript files (read back by
// Ghostscript).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

const std::string kEnded = "STOP Psi driver ended statement executed\n";

struct Ref {
  int h, k, l;
  float i, psi;
};
using Refs = std::vector<Ref>;

// N measurements of one hkl: intensity I0 + DI*j, psi PSI0 + DPSI*j (j = 0..N-1).
void add(Refs& r, int n, int h, int k, int l, float i0, float di = 0, float psi0 = 0, float dpsi = 0) {
  for (int j = 0; j < n; ++j) r.push_back({h, k, l, i0 + di * static_cast<float>(j), psi0 + dpsi * static_cast<float>(j)});
}
// N ordinary reflections, each of its own hkl.
void singles(Refs& r, int n, int h0 = 7) {
  for (int j = 0; j < n; ++j) r.push_back({h0, j % 20, j / 20, 40.0f + static_cast<float>(j), 0.0f});
}

void setup(const Refs& refs, const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  std::vector<std::pair<std::string, std::string>> recs = {{"     VERSION", "    6"}, {"      DESCR ", "  Psi scan test"}};
  for (const auto& e : extra) recs.push_back(e);
  recs.push_back({"ZZZZZZZZZZZZ", "  Last EXP file record"});
  writeexp("TEST.EXP", recs);
  std::string text;
  char buf[96];
  for (const auto& r : refs) {
    std::snprintf(buf, sizeof buf, "%d %d %d %.4f %.4f\n", r.h, r.k, r.l, static_cast<double>(r.i),
                  static_cast<double>(r.psi));
    text += buf;
  }
  writefile("refs.txt", text);
}

RunResult psi(std::string_view input) {
  return run(program("drv_difcon_psi"), {"TEST", "psi", "refs.txt"}, input, {"DISPLAY="});
}

std::map<std::string, std::string> psirecords() {
  std::map<std::string, std::string> m;
  for (const auto& [k, t] : live("TEST.EXP"))
    if (k.compare(0, 6, "HST  1") == 0) m[k] = t;
  return m;
}

// The driver's closing lines: NPSCAN and the runs of marks.
std::string marks(const RunResult& r) {
  auto p = r.out.find("\n NPSCAN ");
  return p == std::string::npos ? "" : r.out.substr(p + 2);
}

std::string prompt(const std::string& text) { return " " + text + " >"; }
const std::string kPlotQ = prompt("Do you want to plot this psi scan reflection (<Y>/N)?");
const std::string kScanQ =
    " Enter the no. of the PSI reflection you want to use for absorption corrections\n  (/ for the last one,<=0 for list) >";
const std::string kCopyQ = prompt("Do you wish to copy them to the .EXP file? (<Y>,N)");
const std::string kModeQ = prompt("Copy all of this set? (<?>,Y,N)");
const std::string kFirstQ = prompt("Enter IREF for first reflection to be used");
const std::string kLastQ = prompt("Enter IREF for last reflection to be used");
const std::string kDoneQ = prompt("Are you finished with the PSI scan data? (<Y>,N)");

std::string num(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}
std::string inum(const char* f, int v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}
// Fw.0: the rounded value and a point, right-justified.
std::string f0(double v, int w) {
  std::string s = num("%.0f", v) + ".";
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}
std::string scanline(int s, int h, int k, int l, double avg, int n, int first) {
  return " Scan no." + inum("%2d", s) + " for hkl " + inum("%3d", h) + inum("%3d", k) + inum("%3d", l) + " Avg-I" +
         f0(avg, 10) + " has " + inum("%3d", n) + " psi values starting at " + inum("%4d", first) + "\n";
}
// The (4(I5,F7.2,F8.0)) list of the reflections FIRST.. of REFS.
std::string triples(const Refs& refs, int first, int n) {
  std::string s;
  for (int j = 0; j < n; ++j) {
    const Ref& r = refs[static_cast<std::size_t>(first - 1 + j)];
    s += inum("%5d", first + j) + num("%7.2f", r.psi) + f0(r.i, 8);
    if (j % 4 == 3 || j == n - 1) s += "\n";
  }
  return s;
}
const std::string kOptions =
    " The available options are\n"
    "   D - DEBUG MODE. Copy them and include them in the reflection file\n"
    "   N - Request a range of reflections to copy\n"
    "   Y - Copy all of them. Put none of them in the reflection file\n";

// The text of a record of values: each value by the C format F, 9 a record.
std::vector<std::string> valuerecords(const std::vector<double>& v, const char* f) {
  std::vector<std::string> recs;
  for (std::size_t j = 0; j < v.size(); ++j) {
    if (j % 9 == 0) recs.emplace_back();
    recs.back() += num(f, v[j]);
  }
  return recs;
}

// The psi and normalised intensity values of reflections FIRST..LAST (1-based), the mean
// taken in single precision as the program does.
void copied(const Refs& refs, int first, int last, std::vector<double>& psi, std::vector<double>& val) {
  float sum = 0;
  for (int n = first; n <= last; ++n) sum += refs[static_cast<std::size_t>(n - 1)].i;
  const float mean = sum / static_cast<float>(last - first + 1);
  psi.clear();
  val.clear();
  for (int n = first; n <= last; ++n) {
    psi.push_back(refs[static_cast<std::size_t>(n - 1)].psi);
    val.push_back(refs[static_cast<std::size_t>(n - 1)].i / mean);
  }
}

void expectcopy(const std::map<std::string, std::string>& recs, int c, const std::vector<double>& psi,
                const std::vector<double>& val) {
  auto a = valuerecords(psi, "%7.2f");
  auto v = valuerecords(val, "%7.4f");
  for (std::size_t r = 0; r < a.size(); ++r) {
    const std::string nn = inum("%2d", 10 * c + static_cast<int>(r) + 1);
    ASSERT_TRUE(recs.count("HST  1PSIA" + nn)) << nn;
    EXPECT_EQ(recs.at("HST  1PSIA" + nn), a[r]) << nn;
    EXPECT_EQ(recs.at("HST  1PSIV" + nn), v[r]) << nn;
  }
  const std::string after = inum("%2d", 10 * c + static_cast<int>(a.size()) + 1);
  EXPECT_EQ(recs.count("HST  1PSIA" + after), 0u) << after;
}

// Two scans among ordinary reflections; the whole dialogue in order: a plot declined, one
// drawn (screen option z, PostScript), the list asked for, a number too large, "/" for the
// last scan, the options help, a range with an IREF not in the list and, typed ahead on one
// line, a last IREF refused for not lying after the first, the accepted one and "N" at the
// finish question; then scan 1 shown and not copied.
TEST(PsiScan, WholeDialogueInOrder) {
  ScratchDir dir("psidlg");
  Refs refs;
  add(refs, 3, 1, 2, 3, 500, 1);                 // 1-3
  add(refs, 11, 1, 1, 0, 800, 20, 0, 10);         // 4-14: scan 1
  add(refs, 3, 3, 1, 1, 50);                      // 15-17
  add(refs, 12, 2, 0, 0, 1000, 10, -170, 30);     // 18-29: scan 2
  add(refs, 1, 4, 4, 4, 5);
  add(refs, 1, 5, 5, 5, 6);
  setup(refs);
  auto r = psi("N\n\nz\nB\n0\n3\n/\nY\n?\nN\n99\n19\n19 23 N\n1\nn\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kEnded);
  const std::string s1 = scanline(1, 1, 1, 0, 900, 11, 4);
  const std::string s2 = scanline(2, 2, 0, 0, 1055, 12, 18);
  const std::string expected =
      s1 + kPlotQ + s2 + kPlotQ + prompt("Enter graphic screen option (<?>,A,B,C,Z)") +
      prompt("Enter hardcopy option (<?>,A,B,C,D,E)") + kScanQ + s1 + s2 + kScanQ + " PSI reflection no. too large\n" +
      kScanQ + " Reflection   2  0  0 was measured    12 times\n" +
      "  These measurements, given as IREF, PSI, and Intensity, are\n" + triples(refs, 18, 12) + kCopyQ + kModeQ +
      kOptions + kModeQ + kFirstQ + " IREF = 99 was not found\n" + kFirstQ + kLastQ + " IREF = 19 was not found\n" +
      kScanQ + " Reflection   1  1  0 was measured    11 times\n" +
      "  These measurements, given as IREF, PSI, and Intensity, are\n" + triples(refs, 4, 11) + kCopyQ + kDoneQ +
      "\n NPSCAN 2\n IPSI 4-14: 1\n IPSI 18-29: 2\n";
  EXPECT_EQ(r.out, expected);

  // Reflections 19..23 copied (list positions 2 to 6), normalised by their own mean.
  std::vector<double> p, v;
  copied(refs, 19, 23, p, v);
  auto recs = psirecords();
  EXPECT_EQ(recs["HST  1 NPSI1"], "    5    2    0    0");
  EXPECT_EQ(recs["HST  1PSIINT"], "  30.00000    9");
  EXPECT_EQ(recs["HST  1 NPSIS"], "    1");
  EXPECT_EQ(recs.count("HST  1 NPSI2"), 0u);
  expectcopy(recs, 1, p, v);
  EXPECT_EQ(recs["HST  1PSIA11"], "-140.00-110.00 -80.00 -50.00 -20.00");
  EXPECT_EQ(recs["HST  1PSIV11"], " 0.9806 0.9903 1.0000 1.0097 1.0194");
  EXPECT_EQ(readfile("TEST.LST"),
            "\n PSI scan reflection  2  0  0 values\n   1 0.98058   2 0.99029   3 1.00000   4 1.00971   5 1.01942\n");

  // The one plot drawn: scan 2, its psi axis widened to -180..180.
  const std::string ps = readfile("TEST.PS");
  EXPECT_HAS(ps, "(PSI reflection  2  0  0) s");
  EXPECT_HAS(ps, "(PSI value) s");
  EXPECT_HAS(ps, "(Intensity) s");
  EXPECT_HAS(ps, "(-100.0  ) s");
  EXPECT_HAS(ps, "(100.0   ) s");
  EXPECT_EQ(count(ps, "%%Page:"), 1u);
  EXPECT_HAS(ps, "showpage\n%%Trailer\n");
  expectgs("TEST.PS");
}

// Where runs become scans: 11 or more anywhere, 10 only at the end of the file; the
// measurements around a scan keep mark 0. Each case answers "no plot" for each scan, scan 1,
// no copy, finished.
TEST(PsiScan, RunsThatAreScans) {
  struct Case {
    const char* name;
    Refs refs;
    std::string marks;
  };
  std::vector<Case> cases;
  {
    Refs r;
    singles(r, 4);
    add(r, 36, 2, 0, 0, 100, 0, 0, 10);
    singles(r, 3);
    cases.push_back({"36 in the middle", r, "NPSCAN 1\n IPSI 5-40: 1\n"});
  }
  {
    Refs r;
    singles(r, 2);
    add(r, 10, 2, 0, 0, 100);
    singles(r, 2);
    add(r, 10, 3, 0, 0, 100);
    cases.push_back({"10 in the middle, 10 at the end", r, "NPSCAN 1\n IPSI 15-24: 1\n"});
  }
  {
    Refs r;
    add(r, 11, 1, 0, 0, 100);
    add(r, 9, 3, 0, 0, 100);
    cases.push_back({"11 at the start, 9 at the end", r, "NPSCAN 1\n IPSI 1-11: 1\n"});
  }
  {
    Refs r;
    add(r, 11, 0, 0, 0, 100);
    add(r, 12, 0, 0, 1, 100);
    singles(r, 1);
    cases.push_back({"(0,0,0) first", r, "NPSCAN 2\n IPSI 1-11: 1\n IPSI 12-23: 2\n"});
  }
  {
    Refs r;
    add(r, 1, 0, 0, 0, 100);
    add(r, 11, 2, 2, 0, 100);
    cases.push_back({"one (0,0,0) before a scan", r, "NPSCAN 1\n IPSI 2-12: 1\n"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("psiruns");
    setup(c.refs);
    auto r = psi("N\nN\n1\nN\n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kEnded);
    EXPECT_EQ(marks(r), c.marks);
    EXPECT_EQ(psirecords()["HST  1 NPSIS"], "    0");
  }
}

// No run long enough: nothing is listed, asked or written, not even " NPSIS".
TEST(PsiScan, NoScanAsksAndWritesNothing) {
  ScratchDir dir("psinone");
  Refs refs;
  singles(refs, 3);
  add(refs, 10, 2, 0, 0, 100);
  add(refs, 9, 3, 0, 0, 100);
  setup(refs);
  auto r = psi("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(r.out, "\n NPSCAN 0\n");
  EXPECT_TRUE(psirecords().empty());
}

// Scan 2 of 36 measurements copied whole ("Y") as the first copy; then in debug mode ("D")
// in a second run: the same records, and the marks reversed so that the measurements go into
// the reflection file; choosing the debug-copied scan again is refused.
TEST(PsiScan, CopyAllAndDebugMode) {
  Refs refs;
  singles(refs, 2);
  add(refs, 12, 1, 1, 1, 300, 5, 0, 30);
  singles(refs, 2, 9);
  add(refs, 36, 2, 0, 0, 1000, 7, 0, 10);  // 17-52
  singles(refs, 1, 11);
  std::vector<double> p, v;
  copied(refs, 17, 52, p, v);
  for (const char* mode : {"Y", "D"}) {
    SCOPED_TRACE(mode);
    ScratchDir dir("psicopy");
    setup(refs);
    const bool debug = std::string(mode) == "D";
    auto r = psi(std::string("N\nN\n2\nY\n") + mode + (debug ? "\nN\n2\n\n" : "\n\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kEnded);
    auto recs = psirecords();
    EXPECT_EQ(recs["HST  1 NPSI1"], "   36    2    0    0");
    EXPECT_EQ(recs["HST  1PSIINT"], "  10.00000    9");
    EXPECT_EQ(recs["HST  1 NPSIS"], "    1");
    EXPECT_EQ(recs.count("HST  1 NPSI2"), 0u);
    expectcopy(recs, 1, p, v);
    EXPECT_EQ(recs["HST  1PSIA11"], "   0.00  10.00  20.00  30.00  40.00  50.00  60.00  70.00  80.00");
    EXPECT_EQ(recs.count("HST  1PSIA14"), 1u);
    EXPECT_EQ(marks(r), debug ? "NPSCAN 2\n IPSI 3-14: 1\n IPSI 17-52: -2\n" : "NPSCAN 2\n IPSI 3-14: 1\n IPSI 17-52: 2\n");
    const std::string refused =
        " *** Scan no.  2 was copied in debug mode; its measurements are in the reflection file and it cannot be chosen "
        "again\n" +
        kDoneQ;
    if (debug) { EXPECT_HAS(r.out, kDoneQ + kScanQ + refused + "\n NPSCAN"); }
    // The listing: 36 pairs, ten to a line.
    const std::string lst = readfile("TEST.LST");
    EXPECT_EQ(lst.substr(0, 38), "\n PSI scan reflection  2  0  0 values\n");
    EXPECT_EQ(count(lst, "\n"), 6u);
    EXPECT_HAS(lst, "\n  31" + num("%8.5f", v[30]));
  }
}

// A histogram filled again: the psi records of its earlier fill (two scans, the first of 36
// measurements) are deleted before the new ones are written, whether no scan is found, a
// scan is found and none copied, or a shorter range of one scan of two is copied; the
// histogram's other records stay. A run stopped in the dialogue before any record is
// written leaves the old scans with the old reflections.
TEST(PsiScan, RefilledHistogramKeepsNoStalePsiRecords) {
  std::vector<std::pair<std::string, std::string>> stale = {
      {"HST  1 NREF ", "   40"},         {"HST  1  HFIL", "  old.dat"},     {"HST  1 NPSIS", "    2"},
      {"HST  1 NPSI1", "   36    2    0    0"}, {"HST  1 NPSI2", "   12    1    1    1"},
      {"HST  1PSIINT", "  30.00000    9"}};
  for (int r = 1; r <= 4; ++r) {
    stale.push_back({"HST  1PSIA1" + std::to_string(r), "   0.00"});
    stale.push_back({"HST  1PSIV1" + std::to_string(r), " 1.0000"});
  }
  for (int r = 1; r <= 2; ++r) {
    stale.push_back({"HST  1PSIA2" + std::to_string(r), "   0.00"});
    stale.push_back({"HST  1PSIV2" + std::to_string(r), " 1.0000"});
  }
  const std::map<std::string, std::string> others = {{"HST  1 NREF ", "   40"}, {"HST  1  HFIL", "  old.dat"}};
  Refs none, two;
  singles(none, 5);
  singles(two, 3);
  add(two, 24, 0, 2, 0, 2000, -15, -115, 10);  // 4-27
  singles(two, 2, 9);
  add(two, 12, 1, 1, 1, 300, 5, 0, 30);  // 30-41
  singles(two, 1, 11);
  struct Case {
    const char* name;
    Refs refs;
    std::string input;
    std::vector<std::string> keys;  // psi records afterwards
  };
  std::vector<std::string> stalekeys;
  for (const auto& [k, t] : stale)
    if (others.count(k) == 0) stalekeys.push_back(k);
  std::sort(stalekeys.begin(), stalekeys.end());
  const std::vector<Case> cases = {
      {"input ends at the first question: nothing is written, the old scans stay", two, "", stalekeys},
      {"no scan found", none, "", {}},
      {"scans found, none copied", two, "N\nN\n1\nN\n\n", {"HST  1 NPSIS"}},
      {"16 measurements of scan 1 of 2 copied",
       two,
       "N\nN\n1\nY\nN\n8 23\n\n",
       {"HST  1 NPSI1", "HST  1 NPSIS", "HST  1PSIA11", "HST  1PSIA12", "HST  1PSIINT", "HST  1PSIV11",
        "HST  1PSIV12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("psirefill");
    setup(c.refs, stale);
    auto r = psi(c.input);
    if (!c.input.empty() || c.refs.size() == none.size()) { EXPECT_EQ(r.err, kEnded) << r.out; }
    auto recs = psirecords();
    std::vector<std::string> keys;
    for (const auto& [k, t] : recs) {
      auto o = others.find(k);
      if (o != others.end())
        EXPECT_EQ(t, o->second);
      else
        keys.push_back(k);
    }
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(recs.size(), keys.size() + others.size());
    if (c.keys == stalekeys) continue;
    if (!c.keys.empty()) { EXPECT_EQ(recs["HST  1 NPSIS"], c.keys.size() == 1 ? "    0" : "    1"); }
    if (c.keys.size() > 1) { EXPECT_EQ(recs["HST  1 NPSI1"], "   16    0    2    0"); }
  }
}

// A range chosen with "N": first IREF at list position 5, last at position 20; 16
// measurements normalised by their own mean and listed as 1 to 16. A first IREF at the last
// position is refused, since no later one could end the range.
TEST(PsiScan, RangeCopy) {
  ScratchDir dir("psirange");
  Refs refs;
  singles(refs, 3);
  add(refs, 24, 0, 2, 0, 2000, -15, -115, 10);  // 4-27
  setup(refs);
  auto r = psi("N\n1\nY\nN\n27\n8 23\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, kFirstQ + " IREF = 27 is the last measurement; no later one is left for the end\n" + kFirstQ +
                        kDoneQ + "\n NPSCAN");
  std::vector<double> p, v;
  copied(refs, 8, 23, p, v);
  auto recs = psirecords();
  EXPECT_EQ(recs["HST  1 NPSI1"], "   16    0    2    0");
  EXPECT_EQ(recs["HST  1PSIINT"], "  10.00000    9");
  EXPECT_EQ(recs["HST  1 NPSIS"], "    1");
  expectcopy(recs, 1, p, v);
  std::string pairs;
  for (int i = 1; i <= 16; ++i) pairs += inum("%4d", i) + num("%8.5f", v[static_cast<std::size_t>(i - 1)]) + (i == 10 || i == 16 ? "\n" : "");
  EXPECT_EQ(readfile("TEST.LST"), "\n PSI scan reflection  0  2  0 values\n" + pairs);
  // The range stays out of the reflection file, and so does the rest of the scan.
  EXPECT_EQ(marks(r), "NPSCAN 1\n IPSI 4-27: 1\n");
}

// The limits of the psi tables: the 21st scan is refused with a warning naming the CAD-4
// file (its measurements stay ordinary reflections); a scan of more than 100 measurements
// cannot be chosen; more than 81 values in one copy are refused and a shorter range is asked
// for; a tenth copy in one call is refused; a mean intensity of 0 is not divided by.
TEST(PsiScan, TableLimits) {
  {
    ScratchDir dir("psi21");
    Refs refs;
    for (int s = 0; s < 21; ++s) {
      add(refs, 11, 1, s, 0, 100);
      singles(refs, 1, 30);
    }
    setup(refs, {{"HST  1  HFIL", "  XTAL7.DAT"}});
    std::string in;
    for (int s = 0; s < 20; ++s) in += "N\n";
    auto r = psi(in + "1\nN\n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kEnded);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              " *** WARNING *** The CAD-4 file XTAL7.DAT holds more than 20 psi scans; the later ones are taken as "
              "ordinary reflections\n");
    EXPECT_EQ(count(r.out, kPlotQ), 20u);
    EXPECT_HAS(marks(r), "NPSCAN 20\n IPSI 1-11: 1\n");
    EXPECT_HAS(marks(r), " IPSI 229-239: 20\n");
    EXPECT_EQ(marks(r).find("IPSI 241"), std::string::npos);
  }
  {
    ScratchDir dir("psi100");
    Refs refs;
    add(refs, 101, 1, 0, 0, 100);
    setup(refs);
    auto r = psi("N\n1\n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kEnded);
    EXPECT_HAS(r.out, kScanQ + " *** Scan no.  1 has  101 measurements; at most 100 can be copied\n" + kDoneQ);
    EXPECT_EQ(psirecords()["HST  1 NPSIS"], "    0");
  }
  {
    ScratchDir dir("psi81");
    Refs refs;
    add(refs, 90, 1, 0, 0, 100, 1, 0, 4);
    setup(refs);
    auto r = psi("N\n1\nY\nY\nN\n5\n85\n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kEnded);
    EXPECT_HAS(r.out, kModeQ +
                          " ***  90 measurements are more than the 81 that one copy can hold; choose a range (N) of at "
                          "most that many\n" +
                          kModeQ + kFirstQ + kLastQ + kDoneQ + "\n NPSCAN");
    // 5..85 is 81 measurements: nine records 11..19.
    auto recs = psirecords();
    EXPECT_EQ(recs["HST  1 NPSI1"], "   81    1    0    0");
    std::vector<double> p, v;
    copied(refs, 5, 85, p, v);
    expectcopy(recs, 1, p, v);
    EXPECT_EQ(recs.count("HST  1PSIA19"), 1u);
  }
  {
    ScratchDir dir("psi9");
    Refs refs;
    add(refs, 11, 1, 0, 0, 100, 1, 0, 5);
    setup(refs);
    std::string in = "N\n";
    for (int c = 0; c < 10; ++c) in += "1\nY\nY\nN\n";
    auto r = psi(in + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kEnded);
    EXPECT_EQ(count(r.out, " ***  9 psi scans are copied already, the most one run can hold\n" + kDoneQ), 1u);
    auto recs = psirecords();
    EXPECT_EQ(recs["HST  1 NPSIS"], "    9");
    for (int c = 1; c <= 9; ++c) {
      EXPECT_EQ(recs["HST  1 NPSI" + std::to_string(c)], "   11    1    0    0") << c;
      EXPECT_EQ(recs.count("HST  1PSIA" + std::to_string(10 * c + 2)), 1u) << c;
    }
  }
  {
    ScratchDir dir("psizero");
    Refs refs;
    for (int j = 0; j < 12; ++j) refs.push_back({1, 0, 0, j % 2 ? -50.0f : 50.0f, 10.0f * static_cast<float>(j)});
    setup(refs);
    auto r = psi("N\n1\nY\nY\n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kEnded);
    EXPECT_HAS(r.out, " *** The mean intensity of these measurements is 0; they cannot be normalised\n" + kDoneQ);
    auto recs = psirecords();
    EXPECT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs["HST  1 NPSIS"], "    0");
  }
}

// ---- Standards plot -------------------------------------------------------------------------

struct Std {
  int h, k, l;
  float avg, mad, rms;
  std::vector<std::pair<float, float>> pts;
};

void setupstd(const std::vector<Std>& stds, const std::vector<std::pair<float, float>>& curve, int mode, float ymin,
              float ymax, float tmax) {
  writeexp("TEST.EXP",
           {{"     VERSION", "    6"}, {"      DESCR ", "  Standards plot"}, {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
  char b[160];
  std::snprintf(b, sizeof b, "%zu %zu %d %g %g %g\n", stds.size(), curve.size(), mode, static_cast<double>(ymin),
                static_cast<double>(ymax), static_cast<double>(tmax));
  std::string t = b;
  auto pts = [&](const std::vector<std::pair<float, float>>& v) {
    for (const auto& [x, y] : v) {
      std::snprintf(b, sizeof b, "%g %g\n", static_cast<double>(x), static_cast<double>(y));
      t += b;
    }
  };
  for (const auto& s : stds) {
    std::snprintf(b, sizeof b, "%d %d %d %g %g %g %zu\n", s.h, s.k, s.l, static_cast<double>(s.avg),
                  static_cast<double>(s.mad), static_cast<double>(s.rms), s.pts.size());
    t += b;
    pts(s.pts);
  }
  pts(curve);
  writefile("std.txt", t);
}

// Three standards drawn with screen option Z into a colour PostScript file: the legend lines,
// the explanation line of each mode, the reference line, and a file Ghostscript reads.
TEST(StandardsPlot, PostScriptOfBothModes) {
  std::vector<Std> stds = {
      {1, -2, 3, 1234.4f, 0.0123f, 0.0456f, {{10, 1.01f}, {500, 0.99f}, {1000, 0.97f}}},
      {0, 0, 4, 98765.f, 0.1f, 0.25f, {{20, 1.02f}, {510, 1.0f}, {1010, 0.98f}}},
      {-3, 1, 0, 55.5f, 0.0001f, 1.5f, {{30, 1.0f}, {520, 0.97f}, {1020, 0.96f}}}};
  std::vector<std::pair<float, float>> curve = {{20, 1.01f}, {510, 0.987f}, {1010, 0.97f}};
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    ScratchDir dir("stdplot");
    setupstd(stds, curve, mode, 0.95f, 1.05f, 1100);
    auto r = run(program("drv_difcon_psi"), {"TEST", "std", "std.txt"}, "Z\nD\n", {"DISPLAY="});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kEnded);
    EXPECT_EQ(r.out, prompt("Enter graphic screen option (<?>,A,B,C,Z)") + prompt("Enter hardcopy option (<?>,A,B,C,D,E)"));
    const std::string ps = readfile("TEST.PS");
    EXPECT_HAS(ps, "(Standard reflections plot) s");
    EXPECT_HAS(ps, "(CAD4.DAT" + std::string(58, ' ') + ") s");
    EXPECT_HAS(ps, "(Xray exposure time) s");
    EXPECT_HAS(ps, "(Relative value) s");
    // Legend lines of 68 characters: " = ", h k l in three columns each, the mean without
    // decimals, the two ratios with four decimals.
    EXPECT_HAS(ps, "( =   1 -2  3 I =    1234. Sig-I/I =0.0123 rms\\(Del-I\\)/I =0.0456      ) s");
    EXPECT_HAS(ps, "( =   0  0  4 I =   98765. Sig-I/I =0.1000 rms\\(Del-I\\)/I =0.2500      ) s");
    EXPECT_HAS(ps, "( =  -3  1  0 I =      56. Sig-I/I =0.0001 rms\\(Del-I\\)/I =1.5000      ) s");
    const std::string other = mode == 0 ? "Data correction = solid line" : "Solid line connects the average values";
    EXPECT_HAS(ps, "(" + std::string(mode == 0 ? "Solid line connects the average values" : "Data correction = solid line") + ") s");
    EXPECT_EQ(ps.find(other), std::string::npos);
    // Red, blue and green for the three standards, in that order.
    const auto red = ps.find(" 1.0 0.0 0.0 srgb");
    const auto blue = ps.find(" 0.0 0.0 1.0 srgb");
    const auto green = ps.find(" 0.0 1.0 0.0 srgb");
    EXPECT_LT(red, blue);
    EXPECT_LT(blue, green);
    EXPECT_NE(green, std::string::npos);
    EXPECT_EQ(count(ps, "%%Page:"), 1u);
    expectgs("TEST.PS");
  }
}

}  // namespace
}  // namespace kvel::test
