#pragma once
// Orientation matrix analysis: cell and diffractometer angles (phi, chi, omega) from an
// orientation matrix, and a cell forced to the lattice symmetry of its Laue class.
#include <array>
#include <span>

#include "crystal/cell.hpp"

namespace kvel {

// The diffractometer's angle settings; only the last three are used: SETANG(22), (23), (24)
// (indices 21, 22, 23) are the sign factors (+1.0 or -1.0) of chi, phi and omega. The CAD-4
// reader fills them; they start at +1.0.
struct SET_ANGSBlock {
  std::array<float, 24> SETANG{};
};
extern SET_ANGSBlock SET_ANGS;

// From the orientation matrix UB (Mat3, by columns): ABC = a, b, c; ANG = alpha, beta, gamma
// (degrees); ROT = phi, chi, omega (degrees, phi and omega folded into 0..360), signed by the
// factors of SET_ANGS.
void abcpco(const Mat3& ub, std::span<float, 3> abc, std::span<float, 3> ang, std::span<float, 3> rot);

// Forces the cell ABC, ANG to the lattice symmetry of Laue class LAUE (1 1bar ... 14 m3m;
// IAXIS = unique axis 1-3, used for class 2 only; a class-2 call with IAXIS outside 1-3
// leaves the cell unchanged). Writes on UNIT one warning per edge or angle moved noticeably,
// in the order ABC(1), ANG(1), ABC(2), ANG(2), ABC(3), ANG(3).
void cellchk(int unit, int laue, int iaxis, std::span<float, 3> abc, std::span<float, 3> ang);

}  // namespace kvel
