#pragma once
// Record key prefixes, the histogram type table and the phase flags.
#include <array>
#include <span>
#include <string>

namespace kvel {

constexpr int MAXHST = 99;
constexpr int MAXPHS = 9;

std::string hstkey(int ihst);             // "HST" + blank + I2
std::string hapkey(int iphas, int ihst);  // "HAP" + I1 + I2
std::string crskey(int iphas);            // "CRS" + I1 + two blanks

// NHST and the type codes (4 characters each) of " EXPR  NHST " / " EXPR  HTYP<r>".
// Missing " EXPR  NHST ": NHST = 0 and HTYP untouched.
void rdhtyp(int unit, int& nhst, std::span<std::string> htyp);
void wrhtyp(int unit, int nhst, std::span<const std::string> htyp);
// The nine phase flags of " EXPR NPHAS ".
void getnphas(int unit, std::array<int, MAXPHS>& nphas);

}  // namespace kvel
