// The CAD-4 data file: the realignment of its records, net intensities and standard
// deviations with the attenuator factors, standards, the time axis across runs, the records
// left out and listed, the cell and orientation recovered from the orientation matrix and
// written into the experiment, the attenuator and axis-sign records, later orientations,
// malformed records and the limits of LCM; and the file-name dialogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "crystal/orient.hpp"
#include "difcon/cad4.hpp"
#include "difcon/lcm.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/isam.hpp"
#include "store/listing.hpp"
#include "store/reflections.hpp"
#include "store/run.hpp"
#include "tests/support/cad4gen.hpp"
#include "tests/support/support.hpp"

namespace kvel {
namespace {

using test::Cad4File;
using test::Cad4Meas;
using test::Cad4Options;
using test::Records;

// ---- Realignment ---------------------------------------------------------------------------

struct AlignCase {
  // Label of the case, used by PrintTo and, with every non-alphanumeric character turned into '_',
  // as the test's name.
  const char* name;
  // The record as it is handed to cad4algn, before it is brought to 66 columns.
  std::string in;
  // The record expected back; it is compared after the same 66-column treatment, so trailing
  // blanks on either side do not matter.
  std::string out;
};

// Lets a failure message show the case label instead of dumping the two records.
void PrintTo(const AlignCase& c, std::ostream* os) { *os << c.name; }

class Align : public ::testing::TestWithParam<AlignCase> {};

// cad4algn works in place on the 66-column record. The expected record goes through fixed at the
// same width, so only the realignment itself can make the two differ.
TEST_P(Align, PutsTheLastDigitOfColumns60To66InColumn60) {
  std::string rec = fixed(GetParam().in, 66);
  cad4algn(rec);
  EXPECT_EQ(rec, fixed(GetParam().out, 66));
}

// A well-formed type-1 record: sequence 17, indices 2 -1 3, NPI -2, and counts 100, 1000 and 100.
// The cases below shift it or surround it with text, and the realigner must bring it back
// unchanged.
const std::string T1 = test::cad4type1(17, 2, -1, 3, " *    ", 12.5f, -2, 100, 1000, 100);

// Five cases. Three prefixes or suffixes must be undone. A record with no digit in columns 60-66
// must come back untouched. A run-name record with a digit in column 62 is moved as a data record
// would be, so it loses its leading columns.
INSTANTIATE_TEST_SUITE_P(
    Cases, Align,
    ::testing::Values(AlignCase{"shifted three columns", "   " + T1, T1},
                      AlignCase{"last digit in column 60, text after it", T1 + "  ab  ", T1},
                      AlignCase{"digit in column 66", "abcdef" + T1, T1},
                      AlignCase{"no digit in columns 60-66", std::string(59, 'x') + "  --  -", std::string(59, 'x') + "  --  -"},
                      AlignCase{"a run name with a digit in column 62 loses its first columns",
                                "21     1" + std::string(50, 'N') + " RUN 2", "   1" + std::string(50, 'N') + " RUN 2"}),
    [](const auto& info) {
      // gtest test names may hold only letters, digits and underscores, so spaces and punctuation
      // in the label are replaced.
      std::string s = info.param.name;
      for (char& ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return s;
    });

// ---- Reading -------------------------------------------------------------------------------

const Records BASE = {{"     VERSION", "    6"},
                      {"      DESCR ", "  CAD-4 reader test"},
                      {"CRS1  SG SYM", "  P 21/c"},
                      {"ZZZZZZZZZZZZ", "  Last EXP file record"}};

// Unit number of the listing. HEADI.NLINPG is indexed from 0, so its line counter sits at LIST -
// 1.
constexpr int LIST = 30;

// An experiment with phase 1, the listing on LIST, and the reader's state of program start.
class Reader : public ::testing::Test {
 protected:
  test::ScratchDir dir{"cad4"};
  // Unit of the experiment file. experiment() opens it, and read() opens it itself only when no
  // test has done so.
  int iuexp = 11;
  // Stays 0 until read() opens the CAD-4 file on unit 40; TearDown closes whatever it holds.
  int icad = 0;
  // Sentinel values that cad4read's outputs overwrite. A test can therefore see an output it left
  // alone, as with the wavelength when there is no orientation.
  float etime = -1.0f;
  float lambda = -1.0f;
  int nref = -1;
  // Everything written to standard output during the last read.
  std::string term;
  // Set only when cad4read stops the run, to the stop text it carried.
  std::string stoptext = "<none>";

  // Every test starts from the reader state of program start.
  void SetUp() override {
    // The common blocks LCM and SET_ANGS are cleared, since an earlier test may have filled them.
    cad4init();
    LCM = LCMBlock{};
    SET_ANGS = SET_ANGSBlock{};
    // Pages this long never fill, so no page headings are inserted into the listing that tests
    // search.
    HEADI.LENPG = 1000000;
    HEADI.NLINPG[LIST - 1] = 0;
    // Replaces any T.LST left from an earlier test in the same directory.
    ASSERT_EQ(openunit(LIST, {.file = "T.LST", .status = "REPLACE"}), 0);
  }
  void TearDown() override {
    closeunit(icad);
    closeunit(LIST);
    closeisam(iuexp, "KEEP");
  }

  // Builds the experiment file from BASE. A record in EXTRA with a key BASE already holds replaces
  // that record's text; any other is inserted before the last record. The "ZZZZZZZZZZZZ" end
  // record therefore stays last.
  void experiment(const Records& extra = {}) {
    Records r = BASE;
    for (const auto& e : extra) {
      bool replaced = false;
      for (auto& b : r)
        if (b.first == e.first) {
          b.second = e.second;
          replaced = true;
        }
      // Inserting before end() - 1 keeps the end-of-file record after every added key.
      if (!replaced) r.insert(r.end() - 1, e);
    }
    test::writeexp("T.EXP", r);
    int ierr = 0;
    // Any error code from opnexp fails the test before the reader runs.
    opnexp("SHARED", "KEEP", "T.EXP", iuexp, ierr);
    ASSERT_EQ(ierr, 0);
  }

  // Reads TEXT as the CAD-4 file T.CAD with ANSWERS on standard input; true when it returned.
  bool read(const std::string& text, const std::string& answers = "", int ihst = 1) {
    // A test that called experiment() with its own records keeps them; the others get BASE alone.
    if (!unitopen(iuexp)) experiment();
    test::writefile("T.CAD", text);
    icad = 40;
    EXPECT_EQ(openunit(icad, {.file = "T.CAD", .status = "OLD", .readonly = true}), 0);
    // The answers stay on standard input only while this object lives, which covers the call to
    // cad4read.
    test::StdinAnswers in(answers);
    ::testing::internal::CaptureStdout();
    bool ok = true;
    try {
      // The reader reads unit icad with unit 6 as the terminal and LIST as the listing. "INST 1"
      // is the key prefix of the instrument records (e.g. "INST 1ATTN 1"), and the histogram
      // number ihst goes into the "HST  1" keys. The file name goes in padded to 66 characters.
      // etime, lambda and nref come back by reference.
      cad4read(iuexp, icad, 6, LIST, ihst, 1, "INST 1", fixed("T.CAD", 66), etime, lambda, nref);
    } catch (const StopRun& s) {
      ok = false;
      stoptext = s.text;
    }
    // Buffered output must reach standard output before the capture ends, or the last lines would
    // be missing from term.
    flushall();
    term = ::testing::internal::GetCapturedStdout();
    return ok;
  }
  std::string listing() {
    // The listing is flushed first, so the file read holds everything written so far.
    flushall();
    return test::readfile("T.LST");
  }
  // Returns the text of the record KEY without its leading and trailing blanks, or "<missing>"
  // when readexp reports an error. For an all-blank record, find_first_not_of gives npos and the
  // min with the size makes the result "".
  std::string rec(const std::string& key) {
    std::string t(68, ' ');
    if (readexp(iuexp, key, t) != 0) return "<missing>";
    std::string v(trimmed(t));
    return v.substr(std::min(v.size(), v.find_first_not_of(' ')));
  }
  // Reads the first three F10.5 fields of the record KEY. A failed read leaves -1 in the fields
  // and fails the test with the key named.
  std::array<float, 3> three(const std::string& key) {
    std::string t(68, ' ');
    std::array<float, 3> v{-1, -1, -1};
    EXPECT_EQ(readexp(iuexp, key, t), 0) << key;
    EXPECT_EQ(fmtread(t, "(3F10.5)", v), 0) << key;
    return v;
  }
};

// The indices packed the way the reader stores them in LCM.REFHKL and LCM.STDHKL.
int packed(const Cad4Meas& m) { return pack(m.h, m.k, m.l); }

// The formula of the net intensity in single precision, as the counts give it.
float net(const Cad4Meas& m, float f1, float f2) {
  // A negative NPI marks an attenuated measurement, so the magnitude divides and the sign chooses
  // F2 over F1. Example: IPEAK 1000, BGL = BGR = 100, NPI -2 and F2 = 20 give (1000 - 400) / 2 *
  // 20 = 6000.
  int npi = std::abs(m.npi);
  return static_cast<float>(m.ipeak - 2 * (m.bgl + m.bgr)) / static_cast<float>(npi) * (m.npi < 0 ? f2 : f1);
}
// The counting error of net(): the square root of IPEAK + 4(BGL + BGR), scaled like the intensity.
// With the counts above that is sqrt(1800) / 2 * 20.
float sigma(const Cad4Meas& m, float f1, float f2) {
  int npi = std::abs(m.npi);
  return std::sqrt(static_cast<float>(m.ipeak + 4 * (m.bgl + m.bgr))) / static_cast<float>(npi) *
         (m.npi < 0 ? f2 : f1);
}

TEST_F(Reader, EveryMeasurementIsTakenAsItsCountsGive) {
  // No orientation records: no questions, attenuator factors 1.0. Two runs, a psi scan, and
  // the records to be passed over, listed, reported and realigned.
  Cad4Options o;
  // Without orientation records the reader asks nothing, so read() needs no answers and the
  // attenuator factors stay 1.0.
  o.orient = false;
  o.runs = 2;
  o.psilen = 12;
  // Adds flagged, unreadable, count-less, text and other-type records, which must all be passed
  // over.
  o.malformed = true;
  Cad4File f = test::cad4gen(o);
  ASSERT_TRUE(read(f.text));

  std::vector<Cad4Meas> data;
  // Only data and psi-scan measurements become reflections, in file order; standards go to their
  // own arrays.
  for (const auto& m : f.meas)
    if (m.kind == Cad4Meas::Data || m.kind == Cad4Meas::Psi) data.push_back(m);
  ASSERT_EQ(nref, static_cast<int>(data.size()));
  for (int n = 0; n < nref; ++n) {
    const Cad4Meas& m = data[static_cast<std::size_t>(n)];
    SCOPED_TRACE("reflection " + std::to_string(n + 1) + " seq " + std::to_string(m.seq));
    // Reflection n must match the n-th data or psi record of the file, so a record taken or
    // dropped wrongly shifts every later index.
    EXPECT_EQ(LCM.REFHKL[n], packed(m));
    EXPECT_FLOAT_EQ(LCM.REFI[n], net(m, 1, 1));
    EXPECT_FLOAT_EQ(LCM.REFSIG[n], sigma(m, 1, 1));
    EXPECT_FLOAT_EQ(LCM.REFPSI[n], m.psi);
    EXPECT_FLOAT_EQ(LCM.REFT[n], static_cast<float>(m.time));
    // No measurement is tied to a psi scan here.
    EXPECT_EQ(LCM.IPSI[n], 0);
  }
  // The standards, in the order first met, with their measurements and sums.
  ASSERT_EQ(LCM.NSTD, 3);
  // The standards are compared in order of first appearance against the generator's list of
  // indices.
  for (int s = 0; s < 3; ++s) {
    const auto& hkl = o.standards[static_cast<std::size_t>(s)];
    EXPECT_EQ(LCM.STDHKL[s], pack(hkl[0], hkl[1], hkl[2]));
    std::vector<Cad4Meas> ms;
    for (const auto& m : f.of(Cad4Meas::Standard))
      if (m.h == hkl[0] && m.k == hkl[1] && m.l == hkl[2]) ms.push_back(m);
    ASSERT_EQ(LCM.NMEAS[s], static_cast<int>(ms.size()));
    double si = 0, si2 = 0, swi = 0, sw = 0;
    for (std::size_t j = 0; j < ms.size(); ++j) {
      EXPECT_FLOAT_EQ(LCM.STDI[s][j], net(ms[j], 1, 1));
      EXPECT_FLOAT_EQ(LCM.STDSIG[s][j], sigma(ms[j], 1, 1));
      EXPECT_FLOAT_EQ(LCM.STDT[s][j], static_cast<float>(ms[j].time));
      // Each measurement is weighted by 1 / sigma², as the reader's weighted sums must be. The
      // sums are recomputed in double and compared with a relative tolerance of 1e-5.
      double i = net(ms[j], 1, 1), w = 1.0 / std::pow(sigma(ms[j], 1, 1), 2);
      si += i;
      si2 += i * i;
      swi += i * w;
      sw += w;
    }
    EXPECT_NEAR(LCM.STDSUMI[s], si, 1e-5 * si);
    EXPECT_NEAR(LCM.STDSUMI2[s], si2, 1e-5 * si2);
    EXPECT_NEAR(LCM.STDSUMWI[s], swi, 1e-5 * swi);
    EXPECT_NEAR(LCM.STDSUMW[s], sw, 1e-5 * sw);
  }
  // MAXMEAS is the count of the standard read last.
  EXPECT_EQ(LCM.MAXMEAS, LCM.NMEAS[2]);
  // The psi-scan counter comes back at -1.
  EXPECT_EQ(LCM.NPSCAN, -1);
  // The exposure time returned equals the generator's total over both runs.
  EXPECT_FLOAT_EQ(etime, static_cast<float>(f.etime));
  // No orientation: the wavelength is left alone and nothing is written.
  EXPECT_EQ(lambda, -1.0f);
  // Neither the cell nor the histogram name is written without an orientation.
  EXPECT_EQ(rec("CRS1  ABC   "), "<missing>");
  EXPECT_EQ(rec("HST  1  HNAM"), "<missing>");

  // The listing holds the records left out by their flags with their type-2 records, the
  // type-2 record of the type-1 record that did not read (not that record itself), and the
  // record without counts with its report; text lines and other types draw no word.
  const std::string list = listing();
  for (const auto& m : f.meas) {
    SCOPED_TRACE(m.rec1);
    // These three kinds must reach the listing through their type-2 records. Only the flagged kind
    // is listed with its type-1 record as well.
    bool out = m.kind == Cad4Meas::Flagged || m.kind == Cad4Meas::Unreadable || m.kind == Cad4Meas::NoCounts;
    EXPECT_EQ(list.find(fixed(m.rec2, 66)) != std::string::npos, out);
    EXPECT_EQ(list.find(fixed(m.rec1, 66)) != std::string::npos, m.kind == Cad4Meas::Flagged);
  }
  // The terminal output must be exactly this warning: with no orientation and no questions,
  // nothing else is printed.
  const Cad4Meas nocounts = f.of(Cad4Meas::NoCounts).at(0);
  std::string warn = " *** WARNING *** Reflection " + std::to_string(nocounts.seq) +
                     " of T.CAD has no usable counts and is left out:\n " + nocounts.rec1 + "\n";
  EXPECT_EQ(term, warn);
  EXPECT_NE(list.find(warn), std::string::npos) << list;
  EXPECT_EQ(list.find("A LINE OF TEXT"), std::string::npos);
  EXPECT_EQ(list.find("ANOTHER TYPE"), std::string::npos);
}

TEST_F(Reader, AttenuatedMeasurementWorkedThrough) {
  // NPI = -2, IPEAK = 1000, BGL = BGR = 100 with ATNCOF(2) = 20.
  const auto ub = test::cad4ub({}, 0, 0, 0);
  // An orientation followed by one attenuated measurement with a 5 s type-2 record, so the reader
  // asks for the attenuator factors.
  std::string text = test::cad4type21(1, "WORKED") + "\n" + test::cad4type31(ub) + "\n" +
                     test::cad4type32(ub, 0.71073, 0.7093, 0.0) + "\n" +
                     test::cad4type1(1, 1, 0, 0, " *    ", 0.0f, -2, 100, 1000, 100) + "\n" +
                     test::cad4type2(1, 5.0f, 100) + "\n";
  // The comma leaves ATNCOF(1) at 1.0, 20 goes to ATNCOF(2), and the slash ends the list.
  ASSERT_TRUE(read(text, ",20/\n"));
  ASSERT_EQ(nref, 1);
  // (1000 - 2 * 200) / 2 * 20 = 6000.
  EXPECT_FLOAT_EQ(LCM.REFI[0], 6000.0f);
  EXPECT_FLOAT_EQ(LCM.REFSIG[0], std::sqrt(1800.0f) / 2.0f * 20.0f);
  // The dialogue: the factors, then one question for ATNCOF(1) (the rest typed ahead).
  EXPECT_NE(term.find(" Attenuator coefs. are\n  1.0000  1.0000  1.0000  1.0000  1.0000  1.0000\n"
                      " Enter new values or a \"/\"\n Enter ATNCOF(1) >"),
            std::string::npos)
      << term;
  // The second factor was typed ahead, so its prompt never appears.
  EXPECT_EQ(term.find("Enter ATNCOF(2)"), std::string::npos);
  // With a single orientation in the file there is no question about saving a later one.
  EXPECT_EQ(term.find("Save this orientation"), std::string::npos);
}

struct CellCase {
  const char* sg;
  test::Cad4Cell cell;
  // Goniometer angles of the generated orientation matrix, in degrees.
  double phi, chi, omega;
};

void PrintTo(const CellCase& c, std::ostream* os) { *os << c.sg; }

// Combines the reader fixture with a parameter, so each cell is read through the same helpers.
class CellFromMatrix : public Reader, public ::testing::WithParamInterface<CellCase> {};

TEST_P(CellFromMatrix, CellAndAnglesAreRecoveredAndWritten) {
  const CellCase& c = GetParam();
  // The space group of the case replaces BASE's, so the reader derives the cell under that
  // symmetry.
  experiment({{"CRS1  SG SYM", std::string("  ") + c.sg}});
  Cad4Options o;
  o.cell = c.cell;
  o.phi = c.phi;
  o.chi = c.chi;
  o.omega = c.omega;
  Cad4File f = test::cad4gen(o);
  // ATNCOF(1) = 1 and ATNCOF(2) = 15, then the slash. The attenuated data below are checked
  // against that factor 15.
  ASSERT_TRUE(read(f.text, "1 15 /\n"));

  auto abc = three("CRS1  ABC   ");
  auto ang = three("CRS1  ANGLES");
  // Relative 2e-4 on the lengths and 0.01 degree on the angles cover single-precision recovery
  // from the matrix.
  EXPECT_NEAR(abc[0], c.cell.a, 2e-4 * c.cell.a);
  EXPECT_NEAR(abc[1], c.cell.b, 2e-4 * c.cell.b);
  EXPECT_NEAR(abc[2], c.cell.c, 2e-4 * c.cell.c);
  EXPECT_NEAR(ang[0], c.cell.alpha, 0.01);
  EXPECT_NEAR(ang[1], c.cell.beta, 0.01);
  EXPECT_NEAR(ang[2], c.cell.gamma, 0.01);
  float vol = 0;
  fmtread(rec("CRS1  CELVOL"), "(F15.3)", vol);
  EXPECT_NEAR(vol, f.volume, 1e-4 * f.volume);
  // The three wavelengths of the type-32 record written with six decimals.
  EXPECT_EQ(rec("HST  1LAMBDA"), "0.710730  0.709300  0.000000");
  float phi = 0, chi = 0, omega = 0;
  fmtread(rec("HST  1O-PHI "), "(F10.3)", phi);
  fmtread(rec("HST  1O-CHI "), "(F10.3)", chi);
  fmtread(rec("HST  1O-OMG "), "(F10.3)", omega);
  EXPECT_NEAR(phi, c.phi, 0.01);
  EXPECT_NEAR(chi, c.chi, 0.01);
  // Omega is folded into 0..360.
  EXPECT_NEAR(omega, c.omega < 0 ? c.omega + 360 : c.omega, 0.01);
  EXPECT_EQ(rec("HST  1  HFIL"), "T.CAD");
  EXPECT_EQ(rec("HST  1  HNAM"), "SYNTHETIC CRYSTAL RUN 1");
  EXPECT_FLOAT_EQ(lambda, 0.71073f);
  // With no axis-sign records in the instrument set, the signs at 21, 22 and 23 stay 1.0.
  for (int i = 21; i < 24; ++i) EXPECT_EQ(SET_ANGS.SETANG[static_cast<std::size_t>(i)], 1.0f);

  // With the attenuator factor typed, every net intensity is the decayed true intensity
  // within the rounding of the counts.
  std::vector<Cad4Meas> data = f.of(Cad4Meas::Data);
  ASSERT_EQ(nref, static_cast<int>(data.size()));
  int attenuated = 0;
  for (int n = 0; n < nref; ++n) {
    const Cad4Meas& m = data[static_cast<std::size_t>(n)];
    // The counts are whole numbers, so the net intensity may be off by half a count, scaled by the
    // factor over |NPI|. A relative 1e-5 is added for the float arithmetic.
    double factor = m.npi < 0 ? 15.0 : 1.0;
    attenuated += m.npi < 0;
    EXPECT_NEAR(LCM.REFI[n], m.itrue * m.decay, 0.5 * factor / std::abs(m.npi) + 1e-5 * m.itrue) << m.rec1;
  }
  // More than three attenuated reflections ensure the typed factor was actually used.
  EXPECT_GT(attenuated, 3);
  // The orientation report on the terminal and the listing.
  const std::string shown = "  Lattice constants are";
  EXPECT_NE(term.find(shown), std::string::npos);
  EXPECT_NE(listing().find(shown), std::string::npos);
  // The report comes before any data are read, so it shows zero reflections and exposure time.
  EXPECT_NE(term.find("  Nref =    0 Last iseq =    0   Exposure time =       0.  Lambda = 0.71073"),
            std::string::npos)
      << term;
}

// A monoclinic, a triclinic (with a negative omega that must come back as 325) and a cubic cell
// near zero angles.
INSTANTIATE_TEST_SUITE_P(Cases, CellFromMatrix,
                         ::testing::Values(CellCase{"P 21/c", {8.5, 10.25, 12.75, 90, 104.5, 90}, 30, 50, 20},
                                           CellCase{"P -1", {7.1, 8.3, 9.9, 75.5, 82.25, 68.75}, 300, 120, -35},
                                           CellCase{"F m 3 m", {5.431, 5.431, 5.431, 90, 90, 90}, 0.5, 3, 1}));

// The reader must skip an ATTN record whose wavelength differs, take the next, and apply a CHIR
// sign.
TEST_F(Reader, AttenuatorAndAxisSignRecordsOfTheInstrumentSet) {
  // The first ATTN record is for another wavelength, the next one applies; chi is driven
  // the other way.
  experiment({{"INST 1ATTN 1", " 1.54180 1.00000 5.00000 1.00000 1.00000 1.00000 1.00000"},
              {"INST 1ATTN 2", " 0.71073 1.00000 17.5000 3.00000 1.00000 1.00000 1.00000"},
              {"INST 1CHIR  ", "      -1.0"}});
  Cad4Options o;
  o.ndata = 20;
  Cad4File f = test::cad4gen(o);
  // The slash accepts the factors read from the instrument set.
  ASSERT_TRUE(read(f.text, "/\n"));
  EXPECT_NE(term.find(" Attenuator coefs. are\n  1.0000 17.5000  3.0000  1.0000  1.0000  1.0000\n"),
            std::string::npos)
      << term;
  // The CHIR record's -1 lands in the first of the three sign slots; the other two stay 1.0.
  EXPECT_EQ(SET_ANGS.SETANG[21], -1.0f);
  EXPECT_EQ(SET_ANGS.SETANG[22], 1.0f);
  EXPECT_EQ(SET_ANGS.SETANG[23], 1.0f);
  // The chi angle written into the histogram takes the record's sign.
  EXPECT_EQ(rec("HST  1O-CHI "), "-50.000");
  const std::vector<Cad4Meas> data = f.of(Cad4Meas::Data);
  ASSERT_EQ(nref, static_cast<int>(data.size()));
  // Attenuated reflections carry the 17.5 from the matching ATTN record, the others 1.0.
  for (int n = 0; n < nref; ++n) EXPECT_FLOAT_EQ(LCM.REFI[n], net(data[static_cast<std::size_t>(n)], 1.0f, 17.5f));
}

TEST_F(Reader, AttenuatorRecordForAnotherWavelengthOnlyLeavesTheFactors) {
  // The only ATTN record is for 1.54180 while the file's wavelength differs, so the factors shown
  // stay at 1.0.
  experiment({{"INST 1ATTN 1", " 1.54180 1.00000 5.00000 1.00000 1.00000 1.00000 1.00000"}});
  Cad4Options o;
  o.ndata = 5;
  ASSERT_TRUE(read(test::cad4gen(o).text, "/\n"));
  EXPECT_NE(term.find(" Attenuator coefs. are\n  1.0000  1.0000  1.0000  1.0000  1.0000  1.0000\n"),
            std::string::npos)
      << term;
}

TEST_F(Reader, OnlyAttenuatorRecordsAreTakenForTheFactors) {
  // The record after the only ATTN record in key order is another record of the set whose
  // text would read as factors for this wavelength: it is not taken.
  experiment({{"INST 1ATTN 1", " 1.54180 1.00000 5.00000 1.00000 1.00000 1.00000 1.00000"},
              {"INST 1BEAM  ", " 0.71073 2.00000 3.00000 4.00000 5.00000 6.00000 7.00000"}});
  Cad4Options o;
  o.ndata = 5;
  ASSERT_TRUE(read(test::cad4gen(o).text, "/\n"));
  EXPECT_NE(term.find(" Attenuator coefs. are\n  1.0000  1.0000  1.0000  1.0000  1.0000  1.0000\n"),
            std::string::npos)
      << term;
}

// When the sequence numbers restart, each later time is offset by the last X-ray time of the run
// before. So 90 + 7200 = 7290 for the data reflection and 180 + 7200 = 7380 for the standard
// flagged "I".
TEST_F(Reader, RunsFollowOneAnotherOnOneTimeAxis) {
  // The first run ends at number 500 with X-ray time 7200; the second starts at number 1.
  std::string text = test::cad4type21(499, "RUN ONE") + "\n" +
                     test::cad4type1(499, 1, 0, 0, " *    ", 0, 1, 10, 500, 10) + "\n" +
                     test::cad4type2(499, 5.0f, 7100) + "\n" +
                     test::cad4type1(500, 2, 0, 0, " *    ", 0, 1, 10, 500, 10) + "\n" +
                     test::cad4type2(500, 5.0f, 7200) + "\n" + test::cad4type21(1, "RUN TWO") + "\n" +
                     test::cad4type1(1, 3, 0, 0, " *    ", 0, 1, 10, 500, 10) + "\n" +
                     test::cad4type2(1, 5.0f, 90) + "\n" +
                     test::cad4type1(2, 4, 0, 0, "I     ", 0, 1, 10, 500, 10) + "\n" +
                     test::cad4type2(2, 5.0f, 180) + "\n";
  ASSERT_TRUE(read(text));
  ASSERT_EQ(nref, 3);
  EXPECT_EQ(LCM.REFT[0], 7100.0f);
  EXPECT_EQ(LCM.REFT[1], 7200.0f);
  EXPECT_EQ(LCM.REFT[2], 7290.0f);
  EXPECT_EQ(LCM.STDT[0][0], 7380.0f);
  // The exposure time returned is the last offset time.
  EXPECT_EQ(etime, 7380.0f);
}

TEST_F(Reader, NumberingThatGoesOnAddsNoOffset) {
  Cad4Options o;
  o.orient = false;
  o.runs = 3;
  // Sequence numbers run on across the three runs, so every time must equal the generator's
  // without any offset.
  o.restart = false;
  Cad4File f = test::cad4gen(o);
  ASSERT_TRUE(read(f.text));
  std::vector<Cad4Meas> data = f.of(Cad4Meas::Data);
  for (int n = 0; n < nref; ++n) EXPECT_EQ(LCM.REFT[n], static_cast<float>(data[static_cast<std::size_t>(n)].time));
  EXPECT_EQ(etime, static_cast<float>(f.etime));
}

TEST_F(Reader, TimesGoToTheMeasurementTheyFollow) {
  // A type-2 record of another sequence number leaves the time unset; a standard right
  // after a skipped record gets its time; a type-2 record before any measurement times
  // nothing.
  std::string text = test::cad4type2(0, 5.0f, 10) + "\n" +
                     test::cad4type1(1, 1, 0, 0, " *    ", 0, 1, 10, 500, 10) + "\n" +
                     test::cad4type2(9, 5.0f, 20) + "\n" +
                     test::cad4type1(2, 2, 0, 0, " * T  ", 0, 1, 10, 500, 10) + "\n" +
                     test::cad4type2(2, 5.0f, 30) + "\n" +
                     test::cad4type1(3, 3, 0, 0, "ID T  ", 0, 1, 10, 500, 10) + "\n" +
                     test::cad4type2(3, 5.0f, 40) + "\n";
  ASSERT_TRUE(read(text));
  // Only the first record is a data reflection; the other two are a record passed over and a
  // standard.
  ASSERT_EQ(nref, 1);
  // Its type-2 record carries sequence 9, so no time is assigned and it stays 0.
  EXPECT_EQ(LCM.REFT[0], 0.0f);
  ASSERT_EQ(LCM.NSTD, 1);
  EXPECT_EQ(LCM.STDT[0][0], 40.0f);
  EXPECT_EQ(etime, 40.0f);
}

TEST_F(Reader, LaterOrientationsAreShownAndSavedOnlyWhenWanted) {
  const auto ub1 = test::cad4ub({10, 10, 10, 90, 90, 90}, 0, 0, 0);
  const auto ub2 = test::cad4ub({11, 12, 13, 90, 95, 90}, 10, 20, 30);
  const std::string text = test::cad4type31(ub1) + "\n" + test::cad4type32(ub1, 0.71073, 0.7093, 0.0) + "\n" +
                           test::cad4type1(1, 1, 0, 0, " *    ", 0, 1, 10, 500, 10) + "\n" +
                           test::cad4type2(1, 5.0f, 90) + "\n" + test::cad4type21(2, "SECOND") + "\n" +
                           test::cad4type31(ub2) + "\n" + test::cad4type32(ub2, 0.5594, 0.5638, 0.0) + "\n";
  // Anything but "Y" keeps the first orientation's records; the wavelength returned is the
  // last one read. The first orientation had no run name before it.
  ASSERT_TRUE(read(text, "/\nN\n"));
  // The "N" answer keeps the first orientation's cell and wavelengths in the experiment.
  EXPECT_EQ(rec("CRS1  ABC   "), "10.00000  10.00000  10.00000");
  EXPECT_EQ(rec("HST  1LAMBDA"), "0.710730  0.709300  0.000000");
  // No type-21 record preceded the first orientation, so the histogram name is blank.
  EXPECT_EQ(rec("HST  1  HNAM"), "");
  // The wavelength returned is that of the second type-32 record even though it was not saved.
  EXPECT_FLOAT_EQ(lambda, 0.5594f);
  EXPECT_NE(term.find("  Nref =    1 Last iseq =    1   Exposure time =      90.  Lambda = 0.55940"),
            std::string::npos)
      << term;
  EXPECT_NE(term.find(" Save this orientation? (Y,<N>) >"), std::string::npos);
}

TEST_F(Reader, LaterOrientationSavedReplacesTheRecords) {
  const auto ub1 = test::cad4ub({10, 10, 10, 90, 90, 90}, 0, 0, 0);
  const auto ub2 = test::cad4ub({11, 12, 13, 90, 95, 90}, 10, 20, 30);
  const std::string text = test::cad4type31(ub1) + "\n" + test::cad4type32(ub1, 0.71073, 0.7093, 0.0) + "\n" +
                           test::cad4type21(2, "SECOND") + "\n" + test::cad4type31(ub2) + "\n" +
                           test::cad4type32(ub2, 0.5594, 0.5638, 0.0) + "\n";
  // The lower-case "y" at the save question is accepted, so the second orientation replaces the
  // records.
  ASSERT_TRUE(read(text, "/\ny\n"));
  auto abc = three("CRS1  ABC   ");
  EXPECT_NEAR(abc[0], 11.0f, 2e-3f);
  EXPECT_NEAR(abc[2], 13.0f, 2e-3f);
  auto ang = three("CRS1  ANGLES");
  // Right angles come back exactly as 90.
  EXPECT_EQ(ang[0], 90.0f);
  EXPECT_NEAR(ang[1], 95.0f, 2e-3f);
  EXPECT_EQ(ang[2], 90.0f);
  EXPECT_EQ(rec("HST  1LAMBDA"), "0.559400  0.563800  0.000000");
  EXPECT_EQ(rec("HST  1  HNAM"), "SECOND");
}

struct BadCase {
  const char* name;
  std::string record;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadRecord : public Reader, public ::testing::WithParamInterface<BadCase> {};

// Record 2 follows a good type-1 record and is the spoiled one. The reader must stop with a
// message naming the file and that record number.
TEST_P(BadRecord, StopsTheRunNamingTheFileAndRecord) {
  std::string text = test::cad4type1(1, 1, 0, 0, " *    ", 0, 1, 10, 500, 10) + "\n" + GetParam().record + "\n";
  ASSERT_FALSE(read(text, "/\n"));
  EXPECT_EQ(stoptext, "DIFCON aborted");
  EXPECT_NE(term.find(" *** ERROR - Record 2 of the CAD-4 file T.CAD does not fit its layout:"), std::string::npos)
      << term;
}

// Puts 'X' in the 1-based column COL, which must lie inside the record.
std::string spoil(std::string rec, int col) {
  rec[static_cast<std::size_t>(col - 1)] = 'X';
  return rec;
}

const auto UBX = test::cad4ub({}, 0, 0, 0);

// One spoiled column in each of the four record types the reader parses by position.
INSTANTIATE_TEST_SUITE_P(Cases, BadRecord,
                         ::testing::Values(BadCase{"type2", spoil(test::cad4type2(1, 5.0f, 90), 55)},
                                           BadCase{"type21", spoil(test::cad4type21(5, "RUN"), 6)},
                                           BadCase{"type31", spoil(test::cad4type31(UBX), 20)},
                                           BadCase{"type32", spoil(test::cad4type32(UBX, 0.7, 0.7, 0), 40)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Reader, EmptyFileStopsTheRun) {
  ASSERT_FALSE(read(""));
  EXPECT_EQ(stoptext, "DIFCON aborted");
  EXPECT_NE(term.find(" *** ERROR - The CAD-4 file T.CAD holds no records"), std::string::npos) << term;
}

struct LimitCase {
  const char* name;
  int ndata, nstd, nmeas;  // data reflections, distinct standards, measurements of standard 1
  const char* message;     // empty: read to the end
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class Limits : public Reader, public ::testing::WithParamInterface<LimitCase> {};

// Data reflection i gets the indices (i % 50, i / 50 % 50, i / 2500), e.g. i = 2551 gives (1, 1,
// 1). Standard s gets (s + 1, 100, 0); its k of 100 never occurs among data, so the two never
// collide. Each type-2 record's time is its sequence number.
TEST_P(Limits, AreReadUpToAndRefusedBeyond) {
  const LimitCase& c = GetParam();
  std::string text;
  int seq = 0;
  auto add = [&](int h, int k, int l, const char* flags) {
    ++seq;
    text += test::cad4type1(seq, h, k, l, flags, 0, 1, 10, 500, 10) + "\n" + test::cad4type2(seq, 5.0f, seq) + "\n";
  };
  for (int i = 0; i < c.ndata; ++i) add(i % 50, i / 50 % 50, i / 2500, " *    ");
  for (int s = 0; s < c.nstd; ++s) add(s + 1, 100, 0, "I     ");
  // The first measurement of standard 1 came from the loop above, so NMEAS - 1 more give NMEAS in
  // all.
  for (int m = 1; m < c.nmeas; ++m) add(1, 100, 0, "I     ");
  bool ok = read(text);
  // An empty message means the file is within the limits and must be read to the end.
  if (*c.message == '\0') {
    ASSERT_TRUE(ok) << term;
    EXPECT_EQ(nref, c.ndata);
    EXPECT_EQ(LCM.NSTD, c.nstd);
    EXPECT_EQ(LCM.NMEAS[0], c.nmeas);
  } else {
    ASSERT_FALSE(ok);
    EXPECT_EQ(stoptext, "DIFCON aborted");
    EXPECT_NE(term.find(std::string(" *** ERROR - The CAD-4 file T.CAD holds ") + c.message), std::string::npos)
        << term;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Limits,
    ::testing::Values(LimitCase{"AtTheLimits", LCM_MAXREF, LCM_MAXSTD, LCM_MAXMEAS, ""},
                      LimitCase{"OneDataReflectionMore", LCM_MAXREF + 1, 1, 1, "more than 20000 data reflections"},
                      LimitCase{"OneStandardMore", 1, LCM_MAXSTD + 1, 1, "more than 10 standard reflections"},
                      LimitCase{"OneMeasurementMore", 1, 1, LCM_MAXMEAS + 1,
                                "more than 500 measurements of standard reflection 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The file-name dialogue ----------------------------------------------------------------

class Open : public ::testing::Test {
 protected:
  test::ScratchDir dir{"opncad4"};
  int unit = 0;
  // Sentinel; opncad4 sets it to 0 when the handed-in name opens and to 1 when the dialogue was
  // needed.
  int iask = -1;
  // Sixty-six blanks mean no name was handed in.
  std::string cadfil = std::string(66, ' ');
  std::string term;
  std::string stoptext = "<none>";

  // The first record is a type-21 record, which opncad4 shows; the second line only makes the file
  // longer than one record.
  void SetUp() override { test::writefile("GOOD.CAD", test::cad4type21(1, "FIRST LINE") + "\nsecond\n"); }
  void TearDown() override { closeunit(unit); }
  bool open(const std::string& answers) {
    test::StdinAnswers in(answers);
    ::testing::internal::CaptureStdout();
    bool ok = true;
    try {
      opncad4(unit, cadfil, iask);
    } catch (const StopRun& s) {
      ok = false;
      stoptext = s.text;
    }
    flushall();
    term = ::testing::internal::GetCapturedStdout();
    return ok;
  }
};

// How opncad4 shows a file's first record, padded to 66 characters.
const std::string FIRST = " First record: " + fixed(test::cad4type21(1, "FIRST LINE"), 66) + "\n";
const std::string ASKNAME = " Enter single crystal data file name (<?>,$,QUIT)\n   >";
const std::string HELP =
    " This file must be in the proper data format\n  $    - to enter DCL command\n"
    "  /    - for default (if any)\n  QUIT - to quit program\n *** No file name given ***\n";
const std::string CONFIRM = " Is this the correct file (<Y>/N/Q)? >";

TEST_F(Open, NameHandedInIsOpenedWithoutAQuestion) {
  fassign(cadfil, "GOOD.CAD");
  ASSERT_TRUE(open(""));
  EXPECT_EQ(term, FIRST);
  EXPECT_EQ(iask, 0);
  // A unit number was assigned by the call itself.
  EXPECT_GE(unit, 11);
  // Positioned at the first record.
  std::string line;
  // After the first record is shown, the file is back at its start, so the reader sees that record
  // again.
  ASSERT_EQ(readline(unit, line), 0);
  EXPECT_EQ(line, test::cad4type21(1, "FIRST LINE"));
}

TEST_F(Open, DialogueUntilTheRightFile) {
  // A missing handed-in name, a shell command, help for "?" and a blank answer, a file that does not exist,
  // "N" at the confirmation, "/" taken as a name (a folder, which does not open as a file),
  // and a lower-case "quit" as a name too.
  fassign(cadfil, "GONE.CAD");
  // The answers in order: a shell command, help for "?" and again for a blank line, a missing
  // file, a refusal, "/", "quit", then GOOD.CAD with text after "!". The final blank line accepts
  // the default "Y".
  ASSERT_TRUE(open("$\necho shell ran\n?\n\nNOSUCH.CAD\nGOOD.CAD\nn\n/\nquit\nGOOD.CAD   ! the data\n\n"));
  EXPECT_EQ(term, " ***** File GONE.CAD does not exist *****\n" + ASKNAME + " Enter system command >shell ran\n" +
                      " *** No file name given ***\n" + ASKNAME + HELP + ASKNAME + HELP + ASKNAME +
                      " ***** File NOSUCH.CAD does not exist *****\n" + ASKNAME + FIRST + CONFIRM + ASKNAME +
                      " There are problems with /\n ***** A new file name is needed *****\n" + ASKNAME + " ***** File quit does not exist *****\n" +
                      ASKNAME + FIRST + CONFIRM);
  // The dialogue was needed, so the flag is 1.
  EXPECT_EQ(iask, 1);
  // Only the name before the "!" is kept.
  EXPECT_EQ(std::string(trimmed(cadfil)), "GOOD.CAD");
}

TEST_F(Open, WaysOutOfTheDialogue) {
  // "QUIT" as the name stops the run with opncad4's own text.
  ASSERT_FALSE(open("QUIT\n"));
  EXPECT_EQ(stoptext, "Program stopped in OPNCAD4");
  // "q" at the confirmation aborts the whole program instead.
  ASSERT_FALSE(open("GOOD.CAD\nq\n"));
  EXPECT_EQ(stoptext, "DIFCON aborted");
}

TEST_F(Open, EmptyFileStopsTheRun) {
  // An existing but empty file is refused with an error, not a new prompt.
  test::writefile("EMPTY.CAD", "");
  fassign(cadfil, "EMPTY.CAD");
  ASSERT_FALSE(open(""));
  EXPECT_EQ(stoptext, "DIFCON aborted");
  EXPECT_EQ(term, " *** ERROR - The CAD-4 file EMPTY.CAD holds no records\n");
}

}  // namespace
}  // namespace kvel
