#pragma once
// The solvent scattering editor (Asolv and Usolv of each histogram with their refinement
// flags and damping factor, record "HST <hh>FSOLV "), the histogram selection routines it
// uses, the damping-factor prompt and the histogram status listing.
#include <span>
#include <string>
#include <string_view>

namespace kvel {

// The menu on the experiment file of unit iuexp. Every change is written at once; returns on
// X. An experiment without histograms gets a message and an immediate return.
void edtsolv(int iuexp);

// Asks for a histogram number until it lies in 1..nhst; ihst out. htyp is not used.
void newhst(int nhst, std::span<const std::string> htyp, int& ihst);

// Steps ihst cyclically to the next histogram whose type code (htyp[ihst-1], 4 characters)
// has no "*" in column 4, at most nhst steps; each wrap to 1 is announced.
void nexthst(int nhst, std::span<const std::string> htyp, int& ihst);

// As nexthst, repeated until the histogram reached is a powder histogram (type "P..."), at
// most nhst times.
void nextphst(int nhst, std::span<const std::string> htyp, int& ihst);

// Asks "Enter new " + name + " damping factor (0 to 9)" until the answer is 0..9.
void setdamp(std::string_view name, int& idamp);

// Prints the identification and status lines of histogram ihst of type code htype.
void wrhnam(int iuexp, int ihst, std::string_view htype);

}  // namespace kvel
