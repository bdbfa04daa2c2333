#pragma once
// Psi scans among the CAD-4 data reflections: runs of one hkl measured again and again while
// the crystal turns about its scattering vector. psiscndta finds them in LCM, marks their
// measurements in IPSI, lists and plots them and copies the chosen ones into the histogram's
// psi-scan records; psirefplt draws one scan.
#include <array>
#include <string_view>

namespace kvel {

// Limits of the psi-scan tables.
inline constexpr int PSI_MAXSCAN = 20;   // scans, counting the run in progress
inline constexpr int PSI_MAXMEAS = 100;  // measurements of a chosen scan
inline constexpr int PSI_MAXCOPY = 9;    // copies in one call
inline constexpr int PSI_MAXVALS = 81;   // measurements in one copy

// Finds the psi scans among data reflections 1..NREF of LCM (once, while NPSCAN < 0), lists
// them on TUNIT with a plot offered for each (NAME is the stem handed to strtgr), lets the
// user copy chosen scans into the psi-scan records of histogram IHST on IUEXP, and lists the
// copied values on LUNIT. IPSI: 0 none, s > 0 member of scan s left out of the reflection
// file, -s member of scan s copied in debug mode. The psi-scan records the histogram held
// before are deleted just before the first record of this call is written.
void psiscndta(int iuexp, int tunit, int lunit, int ihst, int nref, std::string_view name);

// Plots the scan of HKL made of the reflections IFIRST..IFIRST+NPTS-1 of LCM: intensity
// against psi as diamonds, the intensity axis up to YMAX, the mean YAVG as a line.
void psirefplt(const std::array<int, 3>& hkl, int ifirst, int npts, float ymax, float yavg);

}  // namespace kvel
