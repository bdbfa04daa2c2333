#pragma once
// The general curve plot (observed points, calculated and difference curves, reflection
// markers, error bars) with its range dialogue and cursor readout.
#include <span>
#include <string>
#include <string_view>

namespace kvel {

// IFLAGS, a sum of: 1 observed points as a line and calculated points as markers; 2 range
// dialogue before the first plot; 4 plus-sign data markers; 8 cursor readout after each
// plot; 16 XC holds x sigmas; 32 YC holds y sigmas.
// Plots NPTS points (X, Y) between TMIN and TMAX (TMAX <= TMIN: the whole range); |NCALC|
// calculated points (XC, YC), NCALC < 0 adding the difference curve; TITLE holds three
// 66-character lines, XLAB and YLAB 25 characters; IPHFLG bit p+1 selects the reflection
// markers of phase p flagged in IPTFLG; LARGE 0 allows 5000 points a curve, else 200000.
// Asks for further plots until the user wants none. strtgr must have run.
void plothst(int npts, std::span<const float> x, std::span<const float> y, float tmin, float tmax, int ncalc,
             std::span<const float> xc, std::span<const float> yc, int iflags, std::span<const std::string> title,
             std::string_view xlab, std::string_view ylab, int iphflg, std::span<const int> iptflg, int large);
// One cursor event: page position and key (upper case; "A" -> "W", "D" -> "H"). With screen
// option "Z": 0, 0 and "X" at once.
void gdcursr(float& x, float& y, std::string& key);
// Page position to data coordinates through PLIMITS.
void cnvcurs(float px, float py, float& x, float& y);

}  // namespace kvel
