#pragma once
// The solvent scattering editor (Asolv and Usolv of each histogram with their refinement
// flags and damping factor, record "HST <hh>FSOLV "), the histogram selection routines it
// uses, the damping-factor prompt and the histogram status listing.
#include <span>
#include <string>
#include <string_view>

namespace kvel {

// The menu on the experiment file of unit IUEXP. Every change is written at once; returns on
// X. An experiment without histograms gets a message and an immediate return.
void edtsolv(int IUEXP);

// Asks for a histogram number until it lies in 1..NHST; IHST out. HTYP is not used.
void newhst(int NHST, std::span<const std::string> HTYP, int& IHST);

// Steps IHST cyclically to the next histogram whose type code (HTYP[IHST-1], 4 characters)
// has no "*" in column 4, at most NHST steps; each wrap to 1 is announced.
void nexthst(int NHST, std::span<const std::string> HTYP, int& IHST);

// As nexthst, repeated until the histogram reached is a powder histogram (type "P..."), at
// most NHST times.
void nextphst(int NHST, std::span<const std::string> HTYP, int& IHST);

// Asks "Enter new " + NAME + " damping factor (0 to 9)" until the answer is 0..9.
void setdamp(std::string_view NAME, int& IDAMP);

// Prints the identification and status lines of histogram IHST of type code HTYPE.
void wrhnam(int IUEXP, int IHST, std::string_view HTYPE);

}  // namespace kvel
