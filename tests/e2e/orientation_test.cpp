// DIFCON on the orientation matrix of a CAD-4 file: the cell records of a right-handed matrix,
// the same cell and one warning for its mirror image, and the refusal of a matrix that gives no
// cell, which stops the run naming the file and the records and puts the data step back.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/support/cad4gen.hpp"
#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

const std::string ANSWERS = newcad4answers("Orientation test");
const std::string PUTBACK =
    " The experiment file DEMO.EXP and the reflection files of histogram 1 are put back as they were before the "
    "CAD-4 file was read\n";

using M3 = std::array<std::array<double, 3>, 3>;

// An orientation record of type 31 or 32 from six fields of nine columns each.
std::string rec3x(int type, const std::array<std::string, 6>& f) {
  auto nine = [](const std::string& s) { return std::string(9 - s.size(), ' ') + s; };
  return std::to_string(type) + "  " + nine(f[0]) + nine(f[1]) + nine(f[2]) + "  " + nine(f[3]) + nine(f[4]) +
         nine(f[5]);
}

struct Orientation : ::testing::Test {
  ScratchDir dir{"orient"};
  Cad4File cad;
  std::string rec31, rec32;  // the orientation records of the generated file
  int at31 = 0;              // the record number of its type-31 record

  void SetUp() override {
    Cad4Options o;
    o.psilen = 12;
    cad = cad4gen(o);
    ASSERT_EQ(cad.norient, 1);
    rec31 = cad4type31(cad.ub);
    rec32 = cad4type32(cad.ub, o.lambda, o.lambda2, o.beta);
    const std::size_t at = cad.text.find(rec31 + "\n" + rec32 + "\n");
    ASSERT_NE(at, std::string::npos);
    at31 = static_cast<int>(count(cad.text.substr(0, at), "\n")) + 1;
    writeexp("CAD4.PRM", {{"INS   ATTN1 ", " 0.71073 1.0000015.00000 1.00000 1.00000 1.00000 1.00000"}});
  }

  // The run on the generated file with its orientation records replaced by R31 and R32.
  RunResult convert(const std::string& r31, const std::string& r32) {
    std::string text = cad.text;
    text.replace(text.find(rec31), rec31.size() + 1 + rec32.size(), r31 + "\n" + r32);
    writefile("cad4.dat", text);
    return run(program("DIFCON"), {"DEMO"}, ANSWERS);
  }

  std::string matrix() const {
    return "The orientation matrix of records " + std::to_string(at31) + " and " + std::to_string(at31 + 1) +
           " of the CAD-4 file cad4.dat";
  }
};

TEST_F(Orientation, RightAndLeftHandedMatricesWriteTheSameCellAndVolume) {
  M3 neg = cad.ub;
  for (auto& row : neg)
    for (double& x : row) x = -x;
  const std::string warning = " *** WARNING *** " + matrix() +
                              " is left-handed (its determinant is negative): the sign factors CHIR, PHIR and OMGR"
                              " or the file may be wrong\n";
  struct Case {
    const char* what;
    M3 ub;
    bool left;
    const char* chi;
  };
  const std::vector<Case> cases = {{"the generated matrix", cad.ub, false, "    50.000"},
                                   {"its negative", neg, true, "  -130.000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = convert(cad4type31(c.ub), cad4type32(c.ub, 0.71073, 0.70930, 0.0));
    ASSERT_EQ(r.err, DIFCONOK) << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count(r.out, warning), c.left ? 1u : 0u) << r.out;
    EXPECT_EQ(count(r.out, "left-handed"), c.left ? 1u : 0u);
    // The warning follows the orientation it is about, on the listing too.
    if (c.left) {
      EXPECT_LT(r.out.find(" Phi =   30.00"), r.out.find(warning));
      EXPECT_EQ(count(readfile("DEMO.LST"), warning), 1u);
    }
    auto m = live("DEMO.EXP");
    EXPECT_EQ(m["CRS1  ABC   "], "   8.50004  10.24999  12.75010");
    EXPECT_EQ(m["CRS1  ANGLES"], "  90.00000 104.50004  90.00000");
    EXPECT_EQ(m["CRS1  CELVOL"], "       1075.473");
    EXPECT_EQ(m["HST  1O-PHI "], "    30.000");
    EXPECT_EQ(m["HST  1O-CHI "], c.chi);
    EXPECT_EQ(m["HST  1O-OMG "], "    20.000");
    EXPECT_EQ(m["HST  1 NREF "].substr(0, 5), "  120");
  }
}

TEST_F(Orientation, MatrixThatGivesNoCellIsRefusedAndTheStepPutBack) {
  const std::string z = "0.000000";
  const std::string tail = "  0.71073  0.70930  0.00000";
  struct Case {
    const char* what;
    std::string r31, r32;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"all zero", rec3x(31, {z, z, z, z, z, z}), rec3x(32, {z, z, z, "0.71073", "0.70930", "0.00000"}),
       "its determinant is zero"},
      {"two equal rows", rec31, "32  " + rec31.substr(4, 27) + tail, "its determinant is zero"},
      // A determinant of about 1.0E-45: a volume beyond every real.
      {"tiny", rec3x(31, {"1.0E-15", z, z, z, "1.0E-15", z}),
       rec3x(32, {z, z, "1.0E-15", "0.71073", "0.70930", "0.00000"}), "its cell is not finite"},
      // A determinant beyond every real: an inverse of no numbers.
      {"huge", rec3x(31, {"1.0E+20", z, z, z, "1.0E+20", z}),
       rec3x(32, {z, z, "1.0E+20", "0.71073", "0.70930", "0.00000"}), "its cell is not finite"},
      // Edges of 20000 Angstrom: asterisks in the cell records.
      {"too large", rec3x(31, {"5.0E-05", z, z, z, "5.0E-05", z}),
       rec3x(32, {z, z, "5.0E-05", "0.71073", "0.70930", "0.00000"}), "its cell does not fit the cell records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : {"DEMO.EXP", "DEMO.S01", "DEMO.LST"}) std::remove(f);
    RunResult r = convert(c.r31, c.r32);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, DIFCONABORTED) << r.out;
    const std::string message = " *** ERROR - " + matrix() + " gives no cell: " + c.why + "\n " + rtrim(c.r31) +
                                "\n " + rtrim(c.r32) + "\n";
    EXPECT_NE(r.out.find(message + PUTBACK), std::string::npos) << r.out;
    EXPECT_NE(readfile("DEMO.LST").find(message), std::string::npos);
    // Refused before anything is made of it: no singular matrix, cell or attenuator dialogue.
    for (const char* never : {"SINGULAR", "Lattice constants", "Attenuator coefs.", "Infinity", "NaN"})
      EXPECT_EQ(r.out.find(never), std::string::npos) << never;
    // The phase editor's cell stays; nothing of the CAD-4 file is written.
    auto m = live("DEMO.EXP");
    EXPECT_EQ(m["CRS1  ABC   "], "  8.500000 10.250000 12.750000    N    0");
    EXPECT_EQ(m["CRS1  ANGLES"], "   90.0000  104.5000   90.0000");
    for (const char* key : {"HST  1LAMBDA", "HST  1O-PHI ", "HST  1  HNAM", "HST  1 NREF "})
      EXPECT_EQ(m.count(key), 0u) << key;
    EXPECT_FALSE(exists("DEMO.S01"));
    EXPECT_EQ(keptfiles(), "");
  }
}

// A later orientation record that gives no cell stops the run as well, although the first
// one was saved: the whole conversion is put back.
TEST_F(Orientation, LaterMatrixThatGivesNoCellIsRefusedToo) {
  const std::string z = "0.000000";
  std::string text = cad.text;
  const std::string zero32 = rec3x(32, {z, z, z, "0.71073", "0.70930", "0.00000"});
  const std::string zero31 = rec3x(31, {z, z, z, z, z, z});
  // After the tenth data reflection.
  const std::string after = cad.of(Cad4Meas::Data).at(9).rec2 + "\n";
  text.insert(text.find(after) + after.size(), zero31 + "\n" + zero32 + "\n");
  writefile("cad4.dat", text);
  const int n31 = static_cast<int>(count(text.substr(0, text.find(zero31)), "\n")) + 1;
  RunResult r = run(program("DIFCON"), {"DEMO"}, ANSWERS);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, DIFCONABORTED) << r.out;
  EXPECT_NE(r.out.find(" *** ERROR - The orientation matrix of records " + std::to_string(n31) + " and " +
                       std::to_string(n31 + 1) +
                       " of the CAD-4 file cad4.dat gives no cell: its determinant is zero\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(PUTBACK), std::string::npos);
  // The first orientation, saved, is put back with the rest.
  EXPECT_EQ(live("DEMO.EXP").count("HST  1LAMBDA"), 0u);
  EXPECT_FALSE(exists("DEMO.S01"));
}

}  // namespace
}  // namespace kvel::test
