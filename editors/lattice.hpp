#pragma once
// Lattice parameters of a phase, their sigmas, and the check of the cell against the Laue
// class of the space group held in SPGCOMI. KEYPRFX is the phase key prefix ("CRS" + digit +
// two blanks); only its first six characters are used.
#include <array>
#include <string_view>

namespace kvel {

// Cell entry of the phase: shows the stored cell, asks for a new one and writes "ABC   ",
// "ANGLES" and "CELVOL".
void latparm(int unit, std::string_view keyprfx);

// Asks for the cell values the Laue class leaves free and sets the others; the values passed
// in are the defaults. UNIT and KEYPRFX are not used.
void getcell(int unit, std::string_view keyprfx, std::array<float, 3>& abc, std::array<float, 3>& angles);

// Sigma entry of the phase: shows the stored sigmas, asks for new ones and writes "ABCSIG"
// and "ANGSIG".
void latsgma(int unit, std::string_view keyprfx);

// Asks for the sigmas the Laue class leaves free and sets the others; the values passed in
// are the defaults.
void getclsg(int unit, std::string_view keyprfx, std::array<float, 3>& abcsig, std::array<float, 3>& angsig);

// Compares the lattice of the stored cell with the Laue class of the space group: IERR 0 when
// the user may go on, 1 when space group and cell must be entered again.
void latchek(int unit, int& ierr, std::string_view keyprfx);

}  // namespace kvel
