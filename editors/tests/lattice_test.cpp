// The lattice check: the lattice classified from a phase's stored cell against the Laue class
// of the space group held in SPGCOMI.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "crystal/spacegroup.hpp"
#include "editors/lattice.hpp"
#include "runtime/format.hpp"
#include "runtime/units.hpp"
#include "store/isam.hpp"
#include "tests/support/support.hpp"

namespace kvel {
namespace {

// Appended when the group's symmetry is lower than the lattice's, and every such case below keeps
// ierr at 0.
const std::string kDistort = " You may have to manually distort your lattice before refinement\n";
// Appended when the group is higher than the lattice, is not consistent with it, or has a wrong
// unique axis. Every such case expects ierr 1.
const std::string kRefuse =
    " You cannot proceed under these conditions - \n"
    " enter more appropriate lattice parameters and/or space group\n";

// laue and naxis go into SPGCOMI before the call. The output is compared byte for byte, blanks and
// newlines included.
struct CheckCase {
  float a, b, c, alpha, beta, gamma;
  int laue, naxis;
  const char* output;  // everything latchek prints
  int ierr;
};

// Lets gtest name a failing case by its cell and codes instead of dumping the struct's bytes.
void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.a << " " << c.b << " " << c.c << " / " << c.alpha << " " << c.beta << " " << c.gamma << " Laue " << c.laue
      << " axis " << c.naxis;
}

class LatticeCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(LatticeCheck, ClassifiesTheCellAndJudgesTheGroup) {
  const CheckCase& c = GetParam();
  // A fresh directory for each case, so each case writes and opens its own TEST.EXP.
  test::ScratchDir dir("latchek");
  // The file holds a version, the CRS1 cell lengths and angles, and the closing record.
  test::writeexp("TEST.EXP", {{"     VERSION", "    6"},
                              {"CRS1  ABC   ", fmt("(3F10.6,4X,A,I5)", c.a, c.b, c.c, "N", 0)},
                              {"CRS1  ANGLES", fmt("(3F10.4)", c.alpha, c.beta, c.gamma)},
                              {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
  const int unit = 21;
  // Opened with direct access, formatted, with 82-character records.
  ASSERT_EQ(openunit(unit, {.file = "TEST.EXP", .status = "OLD", .access = Access::Direct, .form = Form::Formatted, .recl = 82}), 0);
  // latchek takes the space group's codes from these globals, not from the file. Each case sets
  // both, so no value carries over from the previous case.
  SPGCOMI.ILAUE = c.laue;
  SPGCOMI.NAXISX = c.naxis;
  // Starts at -1, so a call that never sets ierr fails against both 0 and 1.
  int ierr = -1;
  ::testing::internal::CaptureStdout();
  latchek(unit, ierr, "CRS1    ");
  // Flushed before the capture ends, so buffered output is included in out.
  flushall();
  const std::string out = ::testing::internal::GetCapturedStdout();
  closeisam(unit, "KEEP");
  EXPECT_EQ(out, c.output);
  EXPECT_EQ(ierr, c.ierr);
}

// The lattice line comes first, then the group line, each ended by a newline. Hexagonal and
// triclinic lattice lines read "Lattice is", and the others read "Lattice symmetry is".
std::string two(const char* lattice, const char* group) { return std::string(lattice) + "\n" + group + "\n"; }

// Outputs are built once and kept alive for the parameter table.
const std::string hexok = two(" Lattice is hexagonal/trigonal", " Space group symmetry is hexagonal/trigonal");
const std::string hexlow =
    two(" Lattice is hexagonal/trigonal", " Space group symmetry is lower than hexagonal/trigonal") + kDistort;
const std::string hexbad =
    two(" Lattice is hexagonal/trigonal", " Space group symmetry is not consistent with hexagonal/trigonal lattice") +
    kRefuse;
const std::string monook = two(" Lattice symmetry is monoclinic", " Space group symmetry is monoclinic");
// The group matches the lattice, but naxis names an axis whose angle is 90: beta = 100 with naxis
// 3.
const std::string monoaxis = two(" Lattice symmetry is monoclinic", " Unique axis not properly defined") + kRefuse;
const std::string monolow =
    two(" Lattice symmetry is monoclinic", " Space group symmetry is lower than monoclinic lattice") + kDistort;
// Also the outcome for the 3, 3, 5 cell with gamma = 60, which reads as monoclinic.
const std::string monohigh =
    two(" Lattice symmetry is monoclinic", " Space group symmetry is higher than monoclinic lattice") + kRefuse;
const std::string cubiclow = two(" Lattice symmetry is cubic", " Space group symmetry is lower than cubic") + kDistort;
const std::string cubicok = two(" Lattice symmetry is cubic", " Space group symmetry is cubic");
const std::string tetlow =
    two(" Lattice symmetry is tetragonal", " Space group symmetry is lower than tetragonal") + kDistort;
const std::string tetok = two(" Lattice symmetry is tetragonal", " Space group symmetry is tetragonal");
const std::string tethigh =
    two(" Lattice symmetry is tetragonal", " Space group symmetry is higher than tetragonal") + kRefuse;
const std::string ortlow =
    two(" Lattice symmetry is orthorhombic", " Space group symmetry is lower than orthorhombic") + kDistort;
const std::string ortok = two(" Lattice symmetry is orthorhombic", " Space group symmetry is orthorhombic");
const std::string orthigh =
    two(" Lattice symmetry is orthorhombic", " Space group symmetry is higher than orthorhombic") + kRefuse;
const std::string rhok = two(" Lattice symmetry is rhombohedral", " Space group symmetry is rhombohedral");
const std::string rhlow =
    two(" Lattice symmetry is rhombohedral", " Space group symmetry is lower than rhombohedral") + kDistort;
const std::string rhbad =
    two(" Lattice symmetry is rhombohedral", " Space group symmetry is not consistent with rhombohedral lattice") +
    kRefuse;
const std::string triok = two(" Lattice is triclinic", " Space group symmetry is triclinic");
const std::string trihigh = two(" Lattice is triclinic", " Space group symmetry is higher than triclinic lattice") + kRefuse;

// The first line follows the cell alone: the same cell gives the same lattice line whatever the
// codes. In the monoclinic cases, the angle off 90 must be the one naxis names: alpha with 1, beta
// with 2, gamma with 3.
INSTANTIATE_TEST_SUITE_P(
    Rules, LatticeCheck,
    ::testing::Values(
        // Hexagonal: gamma = 120 is recognised, gamma = 60 is not (monoclinic, axis c).
        CheckCase{3, 3, 5, 90, 90, 120, 12, 0, hexok.c_str(), 0},
        CheckCase{3, 3, 5, 90, 90, 120, 2, 3, hexlow.c_str(), 0},
        CheckCase{3, 3, 5, 90, 90, 120, 1, 0, hexlow.c_str(), 0},
        CheckCase{3, 3, 5, 90, 90, 120, 3, 0, hexbad.c_str(), 1},
        CheckCase{3, 3, 5, 90, 90, 120, 2, 2, hexbad.c_str(), 1},
        CheckCase{3, 3, 5, 90, 90, 60, 12, 0, monohigh.c_str(), 1},
        // Monoclinic with unique axis b.
        CheckCase{5, 6, 7, 90, 100, 90, 2, 2, monook.c_str(), 0},
        CheckCase{5, 6, 7, 90, 100, 90, 2, 3, monoaxis.c_str(), 1},
        CheckCase{5, 6, 7, 90, 100, 90, 1, 0, monolow.c_str(), 0},
        CheckCase{5, 6, 7, 90, 100, 90, 3, 0, monohigh.c_str(), 1},
        CheckCase{5, 6, 7, 95, 90, 90, 2, 1, monook.c_str(), 0},
        CheckCase{5, 6, 7, 90, 90, 95, 2, 3, monook.c_str(), 0},
        // Cubic, tetragonal and orthorhombic lattices.
        CheckCase{5, 5, 5, 90, 90, 90, 3, 0, cubiclow.c_str(), 0},
        CheckCase{5, 5, 5, 90, 90, 90, 14, 0, cubicok.c_str(), 0},
        CheckCase{4, 4, 9, 90, 90, 90, 3, 0, tetlow.c_str(), 0},
        CheckCase{4, 4, 9, 90, 90, 90, 5, 0, tetok.c_str(), 0},
        CheckCase{4, 4, 9, 90, 90, 90, 12, 0, tethigh.c_str(), 1},
        CheckCase{5, 6, 5, 90, 90, 90, 4, 0, orthigh.c_str(), 1},  // a = c is not tetragonal
        CheckCase{5, 6, 7, 90, 90, 90, 2, 2, ortlow.c_str(), 0},
        CheckCase{5, 6, 7, 90, 90, 90, 3, 0, ortok.c_str(), 0},
        // Rhombohedral axes.
        CheckCase{5, 5, 5, 80, 80, 80, 7, 0, rhok.c_str(), 0},
        CheckCase{5, 5, 5, 80, 80, 80, 1, 0, rhlow.c_str(), 0},
        CheckCase{5, 5, 5, 80, 80, 80, 9, -1, rhbad.c_str(), 1},
        // Triclinic.
        CheckCase{5, 6, 7, 80, 85, 95, 1, 0, triok.c_str(), 0},
        CheckCase{5, 6, 7, 80, 85, 95, 2, 2, trihigh.c_str(), 1}));

}  // namespace
}  // namespace kvel
