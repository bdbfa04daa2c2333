// The shipped atomic data file data/atmdata.dat: its generator reproduces it, its values are
// those of the published tables, and DIFCON's composition editor, with kvel pointing at the
// checkout, registers real atom types and computes formula weight, F(000), density and
// absorption from it as a crystallographer would by hand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/cad4gen.hpp"
#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

std::string datafile() { return sourcedir() + "/data/atmdata.dat"; }

// The data columns (13-80) of the file's lines by their key (columns 1-12), the blocks'
// headings left out.
std::map<std::string, std::string> atomlines() {
  std::map<std::string, std::string> m;
  std::string z = "none";
  for (const std::string& l : splitlines(readfile(datafile()))) {
    if (l.substr(0, 2) != z)
      z = l.substr(0, 2);
    else
      m.emplace(l.substr(0, 12), pad(l.substr(12)));
  }
  return m;
}

// The number in columns FROM to FROM + WIDTH - 1 of a line's data (a blank field is 0).
double num(const std::string& data, int from, int width) {
  std::string f = pad(data, 68).substr(from - 1, width);
  return rtrim(f).find_first_not_of(' ') == std::string::npos ? 0.0 : std::stod(f);
}

// Field I (1-based) of the nine 7-column coefficients of an X-ray or magnetic line.
double coef(const std::string& data, int i) { return num(data, 7 * (i - 1) + 1, 7); }
// The atomic weight, the scattering length and the two absorption terms of a neutron line.
double neutron(const std::string& data, int i) { return i == 1 ? num(data, 1, 7) : num(data, 8 + 6 * (i - 2), 6); }
// X-ray cross-section I (1-5: Cr, Fe, Cu, Mo, Ag K-alpha) of an _XAB line, barns.
double xab(const std::string& data, int i) { return i == 1 ? num(data, 1, 7) : num(data, 8 + 6 * (i - 2), 6); }

// The volume of the cell of a phase's "ABC   " and "ANGLES" records.
double cellvolume(const std::string& abc, const std::string& angles) {
  const double d = 3.14159265358979323846 / 180.0;
  const double a = num(abc, 1, 10), b = num(abc, 11, 10), c = num(abc, 21, 10);
  const double ca = std::cos(num(angles, 1, 10) * d), cb = std::cos(num(angles, 11, 10) * d),
               cg = std::cos(num(angles, 21, 10) * d);
  return a * b * c * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
}

// Three values as a (3F10.5) record.
std::string fmt10(double x, double y, double z) {
  char b[40];
  std::snprintf(b, sizeof b, "%10.5f%10.5f%10.5f", x, y, z);
  return b;
}

bool succeeds(const std::string& path, const std::vector<std::string>& args) {
  return access(path.c_str(), X_OK) == 0 && run(path, args, "").status == 0;
}

TEST(AtomicDataFile, GeneratorReproducesTheCommittedFileByteForByte) {
  if (!succeeds("/usr/bin/python3", {"-c", "import gemmi, periodictable"}))
    GTEST_SKIP() << "/usr/bin/python3 cannot import gemmi and periodictable (python3-gemmi, python3-periodictable)";
  if (!succeeds("/usr/bin/perl", {"-MXray::Scattering", "-MXray::Absorption", "-e", "1"}))
    GTEST_SKIP() << "perl has no Xray::Scattering and Xray::Absorption (libxray-scattering-perl)";
  ScratchDir dir("atmgen");
  RunResult r = run("/usr/bin/python3", {sourcedir() + "/data/make-atmdata", dir.file("atmdata.dat")}, "", {}, 120);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(readfile("atmdata.dat") == readfile(datafile())) << "data/make-atmdata no longer writes data/atmdata.dat";
}

// Every element of the loader's table has a block within the loader's 24 lines, with the
// neutral atom's X-ray line, a neutron line with its weight and an X-ray absorption line;
// neutron lines leave columns 65-66 blank (no resonance form).
TEST(AtomicDataFile, EveryElementHasACompleteBlockOfEightyColumnLines) {
  const std::vector<std::string> lines = splitlines(readfile(datafile()));
  std::map<int, int> blocklines;
  std::map<int, std::set<std::string>> kinds;
  int z = -1;
  for (const std::string& l : lines) {
    ASSERT_EQ(l.size(), 80u) << l;
    int lz = l.substr(0, 2) == "  " ? 0 : std::stoi(l.substr(0, 2));
    if (lz != z) {
      z = lz;
      blocklines[z] = 0;
      continue;
    }
    ++blocklines[z];
    std::string what = l.substr(5, 7);
    if (what == "       ") kinds[z].insert("xray");
    if (what == "_      ") {
      kinds[z].insert("neutron");
      EXPECT_GT(neutron(l.substr(12), 1), 0.0) << l;
    }
    if (what == "_XAB   ") {
      kinds[z].insert("xab");
      for (int i = 1; i <= 5; ++i) EXPECT_GT(xab(l.substr(12), i), 0.0) << l;
    }
    if (what[0] == '_') {
      EXPECT_EQ(l.substr(76, 2), "  ") << l;
    }
  }
  EXPECT_EQ(lines.back().substr(0, 2), "  ");  // the last line ends Cf's block
  for (int e = 1; e <= 98; ++e) {
    EXPECT_LE(blocklines[e], 24) << "element " << e;
    EXPECT_EQ(kinds[e], (std::set<std::string>{"neutron", "xab", "xray"})) << "element " << e;
  }
}

// Each X-ray form factor at zero angle, a1 + a2 + a3 + a4 + c, is the electron count Z minus
// the charge to within 2 per cent (14 for the valence form SIV).
TEST(AtomicDataFile, EveryXrayLineSumsToItsElectronCount) {
  int forms = 0;
  for (const auto& [key, data] : atomlines()) {
    std::string what = key.substr(5, 7);
    bool xray = what == "       " || what == "V      " || ((what[0] == '+' || what[0] == '-') && what.substr(2) == "     ");
    if (!xray) continue;
    int z = std::stoi(key.substr(0, 2));
    int q = what[0] == '+' ? what[1] - '0' : what[0] == '-' ? -(what[1] - '0') : 0;
    double f0 = coef(data, 1) + coef(data, 3) + coef(data, 5) + coef(data, 7) + coef(data, 9);
    EXPECT_NEAR(f0, z - q, 0.02 * (z - q)) << key;
    ++forms;
  }
  EXPECT_GT(forms, 98 + 100);  // the neutral atoms and the ions of the tables
}

struct Spot {
  std::string key;
  int field;       // X-ray/magnetic: coefficient 1-9, 10 = g; neutron: 1-4; _XAB: 1-5
  double value;    // as published
  double tol;      // absolute
};

// Values of the published tables: International Tables Vol. C, Table 6.1.1.4 (X-ray) and
// 4.4.5 (magnetic), Sears (1992) neutron lengths (fm / 10) and cross-sections (the
// absorption term is sigma_a / 1.798), the g factor of the Hund's-rules ground state.
TEST(AtomicDataFile, SpotValuesAreThoseOfThePublishedTables) {
  const std::vector<Spot> spots = {
      {"26 FE       ", 1, 11.7695, 0}, {"26 FE       ", 2, 4.7611, 0},  {"26 FE       ", 8, 76.8805, 0},
      {"26 FE       ", 9, 1.0369, 0},  {"26 FE+3     ", 1, 11.1764, 0}, {"26 FE+3     ", 9, 0.9707, 0},
      {" 8  O       ", 1, 3.0485, 0},  {" 8  O       ", 2, 13.2771, 0}, {" 8  O       ", 9, 0.2508, 0},
      {" 1  H       ", 1, 0.493002, 0}, {" 1  H       ", 2, 10.5109, 0}, {"14 SIV      ", 1, 5.66269, 0},
      {"92  U       ", 1, 36.0228, 0}, {"94 PU       ", 1, 36.5254, 0}, {"98 CF       ", 9, 13.2674, 0},
      {"26 FE_      ", 1, 55.845, 0},  {"26 FE_      ", 2, 0.945, 0},   {"26 FE_      ", 3, 11.62, 0},
      {"26 FE_      ", 4, 2.56 / 1.798, 0.001},
      {"26 FE_57    ", 2, 0.23, 0},    {"26 FE_57    ", 4, 2.48 / 1.798, 0.001},
      {" 1  H_      ", 2, -0.3739, 0}, {" 1  H_      ", 3, 82.02, 0},   {" 1  H_      ", 4, 0.3326 / 1.798, 0.001},
      {" 1  H_2     ", 2, 0.6671, 0.0005}, {" 1  H_3     ", 2, 0.4792, 0},
      {"64 GD_      ", 2, 0.65, 0},    {"64 GD_      ", 4, 49700 / 1.798, 5},
      {"92  U_235   ", 4, 680.9 / 1.798, 0.1},
      {"26 FE+3 M   ", 1, 0.3972, 0},  {"26 FE+3 M   ", 2, 13.2442, 0}, {"26 FE+3 M   ", 9, 0.0044, 0},
      {"26 FE+3 N   ", 1, 1.3602, 0},  {"26 FE+3 N   ", 10, 2.0, 0},
      {"64 GD+3 N   ", 10, 2.0, 0},    {"66 DY+3 N   ", 10, 4.0 / 3, 0.005}, {"60 ND+3 N   ", 10, 8.0 / 11, 0.005},
      {"92  U+3 N   ", 10, 8.0 / 11, 0.005},
  };
  auto lines = atomlines();
  for (const Spot& s : spots) {
    ASSERT_TRUE(lines.count(s.key)) << "no line [" << s.key << "]";
    const std::string& d = lines[s.key];
    double v = s.key[5] == '_' ? neutron(d, s.field) : s.field == 10 ? num(d, 64, 5) : coef(d, s.field);
    EXPECT_NEAR(v, s.value, s.tol + 1e-9) << "[" << s.key << "] field " << s.field;
  }
}

// The X-ray cross-sections, turned into mass attenuation coefficients (cm2/g = barns x
// 0.6022 / weight), against the International Tables' values for the K-alpha radiations,
// to within 5 per cent: the radiations come in the order Cr, Fe, Cu, Mo, Ag and the unit is
// barns per atom.
TEST(AtomicDataFile, XrayCrossSectionsGiveTheTablesMassAttenuation) {
  struct Mu {
    std::string element;  // key columns 1-5
    int radiation;
    double massatt;
  };
  const std::vector<Mu> cases = {{" 6  C", 3, 4.51},  {" 8  O", 3, 11.5},
                                 {"26 FE", 3, 304},   {"26 FE", 4, 38.0},  {"26 FE", 1, 115},
                                 {"29 CU", 4, 50.9},  {"82 PB", 3, 232},   {"82 PB", 4, 120}};
  auto lines = atomlines();
  for (const Mu& c : cases) {
    double weight = neutron(lines[c.element + "_      "], 1);
    double mu = xab(lines[c.element + "_XAB   "], c.radiation) * 0.60221 / weight;
    EXPECT_NEAR(mu, c.massatt, 0.05 * c.massatt) << c.element << " radiation " << c.radiation;
  }
}

// DIFCON on a new experiment, phase 1 in a 5 x 6 x 7 Angstrom cell, its composition of the
// types FE, FE+3, O, O-2, C, H, D, N, CU, MO, U, GD and FE_57 from the shipped file.
TEST(AtomicDataFile, CompositionThroughDifconMatchesTheTablesByHand) {
  ScratchDir dir("atmcomp");
  writefile("inst82.prm", readfile(sourcedir() + "/tests/fixtures/inst/inst82.prm"));
  Cad4Options opt;
  opt.ndata = 20;
  writecad4("DATA.DAT", cad4gen(opt));

  struct Type {
    std::string name;
    int n;
    double weight, electrons, b, sigs, siga;  // weight, Z - charge, b (fm), sigma_s, sigma_a (barns)
    std::string neutronkey, xabkey;
  };
  const std::vector<Type> types = {
      {"FE", 4, 55.845, 26, 9.45, 11.62, 2.56, "26 FE_      ", "26 FE_XAB   "},
      {"FE+3", 2, 55.845, 23, 9.45, 11.62, 2.56, "26 FE_      ", "26 FE_XAB   "},
      {"O", 6, 15.9994, 8, 5.803, 4.232, 0.00019, " 8  O_      ", " 8  O_XAB   "},
      {"O-2", 1, 15.9994, 10, 5.803, 4.232, 0.00019, " 8  O_      ", " 8  O_XAB   "},
      {"C", 8, 12.0107, 6, 6.646, 5.551, 0.0035, " 6  C_      ", " 6  C_XAB   "},
      {"H", 10, 1.00794, 1, -3.739, 82.02, 0.3326, " 1  H_      ", " 1  H_XAB   "},
      {"D", 2, 2.0141, 1, 6.671, 7.64, 0.000519, " 1  H_2     ", " 1  H_XAB   "},
      {"N", 1, 14.0067, 7, 9.36, 11.51, 1.9, " 7  N_      ", " 7  N_XAB   "},
      {"CU", 1, 63.546, 29, 7.718, 8.03, 3.78, "29 CU_      ", "29 CU_XAB   "},
      {"MO", 1, 95.95, 42, 6.715, 5.71, 2.48, "42 MO_      ", "42 MO_XAB   "},
      {"U", 1, 238.029, 92, 8.417, 8.908, 7.57, "92  U_      ", "92  U_XAB   "},
      {"GD", 1, 157.25, 64, 6.5, 180, 49700, "64 GD_      ", "64 GD_XAB   "},
      {"FE_57", 1, 56.935, 26, 2.3, 1.0, 2.48, "26 FE_57    ", "26 FE_XAB   "},
  };
  std::string answers = "F\nC\n";
  double fw = 0, f000n = 0, f000x = 0, abs6 = 0, abs7 = 0;
  std::vector<double> absx(5, 0.0);
  auto lines = atomlines();
  for (const Type& t : types) {
    answers += t.name + "\n" + std::to_string(t.n) + "\n";
    fw += t.n * t.weight;
    f000n += t.n * t.b / 10;
    f000x += t.n * t.electrons;
    abs6 += t.n * t.sigs;
    abs7 += t.n * t.siga / 1.798;
    for (int i = 1; i <= 5; ++i) absx[i - 1] += t.n * xab(lines[t.xabkey], i);
  }
  RunResult r = run(program("DIFCON"), {"TEST"},
                    "y\nComposition\ninst82.prm\nDATA.DAT\nY\nI\nfirst\nP 1\n5 6 7 90 90 90\n" + answers + "\nX\nX\n/\n\n\n\n\n",
                    {"kvel=" + sourcedir(), "TMPDIR=" + dir.path()});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.err, "STOP DIFCON run ended successfully statement executed\n") << r.out;
  EXPECT_HASNOT(r.out, "****");
  EXPECT_HASNOT(r.out, "ERROR");
  EXPECT_HAS(r.out, " Unit cell contents for phase 1:\n"
                    " FE          4.00 FE+3        2.00 O           6.00 O-2         1.00\n"
                    " C           8.00 H          10.00 D           2.00 N           1.00\n"
                    " CU          1.00 MO          1.00 U           1.00 GD          1.00\n"
                    " FE_57       1.00\n");

  // The stored results: F(000) for neutrons and X-rays, density, absorption coefficients,
  // the last two for the cell DIFCON wrote from the orientation matrix.
  auto recs = live("TEST.EXP");
  const double vol = cellvolume(recs["CRS1  ABC   "], recs["CRS1  ANGLES"]);
  EXPECT_HAS(r.out, "\n Density and absorption coefficients of phase 1 recalculated for the new cell\n");
  const std::string f000 = recs["CRS1   F000 "], dens = recs["CRS1  DENSTY"], absco = recs["CRS1   ABSCO"];
  ASSERT_EQ(absco.size(), 63u) << absco;
  EXPECT_NEAR(std::stod(f000.substr(0, 10)), f000n, 0.01);
  EXPECT_NEAR(std::stod(f000.substr(10, 10)), f000x, 0.5);  // f(0) is Z - charge within the tables' fit
  EXPECT_NEAR(std::stod(dens), fw / (vol * 0.60228), 0.001);
  for (int i = 1; i <= 5; ++i) EXPECT_NEAR(std::stod(absco.substr(9 * (i - 1), 9)), absx[i - 1] / vol, 0.01) << i;
  EXPECT_NEAR(std::stod(absco.substr(45, 9)), abs6 / vol, 0.01);
  EXPECT_NEAR(std::stod(absco.substr(54, 9)), abs7 / vol, 0.01 + 1e-3 * abs7 / vol);

  char line[128];
  std::snprintf(line, sizeof line, "Formula weight =%10.2f", fw);
  EXPECT_HAS(r.out, line);

  // The records copied for the types: the ion's coefficients, the isotope's neutron line,
  // deuterium's named without its digit.
  EXPECT_EQ(pad(recs[" AFAC FE+3  "]), pad(lines["26 FE+3     "]));
  EXPECT_EQ(pad(recs[" AFAC FE_57 "]), pad(lines["26 FE_57    "]));
  EXPECT_EQ(pad(recs[" AFAC  D_   "]), pad(lines[" 1  H_2     "]));
  EXPECT_EQ(pad(recs[" AFAC FE+3 N"]), pad(lines["26 FE+3 N   "]));
}

// A phase entered with a rough cell and its composition listed in the phase editor: the
// density and absorption follow the cell DIFCON writes from the orientation matrix (and from
// a later orientation saved with "Y"), as worked out here from the file's atomic data.
TEST(AtomicDataFile, DensityAndAbsorptionFollowTheCellDifconWrites) {
  const Cad4Cell first{6.1224, 10.7223, 5.9681, 82.35, 107.33, 102.60};
  const Cad4Cell later{6.30, 10.90, 6.05, 82.0, 107.0, 102.0};
  struct Case {
    const char* name;
    bool composition;
    bool second;         // a second orientation at the end of the file
    std::string answer;  // to its question
    const Cad4Cell* cell;
    int lines;  // of the recalculation
  };
  const std::vector<Case> cases = {
      {"the first orientation", true, false, "", &first, 1},
      {"a later orientation saved", true, true, "Y", &later, 2},
      {"a later orientation declined", true, true, "N", &first, 1},
      {"no composition", false, false, "", &first, 0},
  };
  struct Type {
    std::string name;
    int n;
    std::string key;  // columns 1-5 of its lines
  };
  const std::vector<Type> types = {{"CU", 2, "29 CU"}, {"S", 2, "16  S"}, {"O", 18, " 8  O"}, {"H", 20, " 1  H"}};
  auto lines = atomlines();
  std::string comp = "F\nC\n";
  double fw = 0;
  std::vector<double> absco(7, 0.0);
  for (const Type& t : types) {
    comp += t.name + "\n" + std::to_string(t.n) + "\n";
    const std::string& nl = lines[t.key + "_      "];
    fw += t.n * neutron(nl, 1);
    for (int i = 1; i <= 5; ++i) absco[i - 1] += t.n * xab(lines[t.key + "_XAB   "], i);
    absco[5] += t.n * neutron(nl, 3);
    absco[6] += t.n * neutron(nl, 4);
  }
  comp += "\nX\n";
  const std::string note = " Density and absorption coefficients of phase 1 recalculated for the new cell\n";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("atmcell");
    writefile("inst82.prm", readfile(sourcedir() + "/tests/fixtures/inst/inst82.prm"));
    Cad4Options opt;
    opt.ndata = 20;
    opt.cell = first;
    Cad4File cad = cad4gen(opt);
    if (c.second) {
      const auto ub = cad4ub(later, 10, 20, 30);
      cad.text += cad4type21(1, "SECOND") + "\n" + cad4type31(ub) + "\n" + cad4type32(ub, 0.71073, 0.7093, 0.0) + "\n";
    }
    writecad4("DATA.DAT", cad);
    RunResult r = run(program("DIFCON"), {"TEST"},
                      "y\nCopper sulphate\ninst82.prm\nDATA.DAT\nY\nI\nfirst\nP -1\n5.8 10.2 5.7 82 107 102\n" +
                          (c.composition ? comp : std::string()) + "X\n/\n" + (c.second ? c.answer + "\n" : "") +
                          "\n\n\n\n",
                      {"kvel=" + sourcedir(), "TMPDIR=" + dir.path()});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.err, "STOP DIFCON run ended successfully statement executed\n") << r.out;
    EXPECT_EQ(count(r.out, note), static_cast<std::size_t>(c.lines)) << r.out;
    EXPECT_EQ(count(readfile("TEST.LST"), note), static_cast<std::size_t>(c.lines));

    auto recs = live("TEST.EXP");
    const double vol = cellvolume(recs["CRS1  ABC   "], recs["CRS1  ANGLES"]);
    EXPECT_NEAR(vol, cellvolume(fmt10(c.cell->a, c.cell->b, c.cell->c), fmt10(c.cell->alpha, c.cell->beta, c.cell->gamma)),
                0.05);
    if (!c.composition) {
      EXPECT_EQ(recs.count("CRS1  DENSTY"), 0u);
      EXPECT_EQ(recs.count("CRS1   ABSCO"), 0u);
      continue;
    }
    // The listing worked with the typed cell; the records hold the values of the cell written.
    const double rough = cellvolume(fmt10(5.8, 10.2, 5.7), fmt10(82, 107, 102));
    char line[64];
    std::snprintf(line, sizeof line, "The density is %11.3f", fw / (rough * 0.60228));
    EXPECT_HAS(r.out, line);
    EXPECT_NEAR(std::stod(recs["CRS1  DENSTY"]), fw / (vol * 0.60228), 0.0015);
    const std::string a = recs["CRS1   ABSCO"];
    ASSERT_EQ(a.size(), 63u) << a;
    for (int i = 1; i <= 7; ++i) EXPECT_NEAR(std::stod(a.substr(9 * (i - 1), 9)), absco[i - 1] / vol, 0.015) << i;
    if (c.cell == &first) {  // 364.013 A^3: 2.278 and 33.02 for Mo, not the typed cell's 2.638 and 38.24
      EXPECT_NEAR(std::stod(recs["CRS1  CELVOL"]), 364.013, 0.01);
      EXPECT_EQ(recs["CRS1  DENSTY"], "     2.278");
      EXPECT_EQ(a.substr(27, 9), "    33.02");
      EXPECT_HAS(r.out, "The density is       2.638");
    }
    // F(000) does not depend on the cell: the listing's record stays.
    EXPECT_EQ(recs.count("CRS1   F000 "), 1u);
  }
}

}  // namespace
}  // namespace kvel::test
