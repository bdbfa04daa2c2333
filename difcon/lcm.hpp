#pragma once
// The CAD-4 data of one DIFCON run: data reflections, standard reflections and their
// measurements, the psi-scan marks. cad4read fills it; the standards statistics, the decay
// correction, the psi-scan search and the plots work on it.
//
// Tables keep the element order of their Fortran shapes: A(i) is A[i-1] and A(i,j) is
// A[j-1][i-1], so STDI(m,s), measurement m of standard s, is STDI[s-1][m-1].
#include <array>

namespace kvel {

inline constexpr int LCM_MAXREF = 20000;   // data reflections
inline constexpr int LCM_MAXSTD = 10;      // distinct standard reflections
inline constexpr int LCM_MAXMEAS = 500;    // measurements of one standard

struct LCMBlock {
  std::array<int, LCM_MAXREF> REFHKL{};    // packed hkl, (h*512 + k)*512 + l
  std::array<float, LCM_MAXREF> REFI{};    // net intensity
  std::array<float, LCM_MAXREF> REFSIG{};  // its standard deviation
  std::array<float, LCM_MAXREF> REFPSI{};  // psi angle
  std::array<float, LCM_MAXREF> REFT{};    // time on the file's time axis (0 while not set)
  std::array<int, LCM_MAXSTD> STDHKL{};    // packed hkl of each standard, in the order first met
  // STDI(m,s): intensity of measurement m of standard s; column NSTD + 1 holds the
  // composite or correction curve.
  std::array<std::array<float, LCM_MAXMEAS>, LCM_MAXSTD + 1> STDI{};
  std::array<std::array<float, LCM_MAXMEAS>, LCM_MAXSTD> STDSIG{};
  // STDT(m,s): time of each measurement; column NSTD + 1 holds the times of the curve.
  std::array<std::array<float, LCM_MAXMEAS>, LCM_MAXSTD + 1> STDT{};
  std::array<int, LCM_MAXSTD> NMEAS{};     // measurements of each standard
  std::array<float, LCM_MAXSTD> STDSUMI{};   // sum of I
  std::array<float, LCM_MAXSTD> STDSUMI2{};  // sum of I^2
  std::array<float, LCM_MAXSTD> STDSUMWI{};  // sum of I/sigma^2
  std::array<float, LCM_MAXSTD> STDSUMW{};   // sum of 1/sigma^2
  std::array<float, LCM_MAXSTD> STDAVG{};    // statistics of each standard
  std::array<float, LCM_MAXSTD> STDMAD{};
  std::array<float, LCM_MAXSTD> STDRMS{};
  int NSTD = 0;     // standards found
  int MAXMEAS = 0;  // while reading: count of the standard read last; afterwards the largest count
  std::array<int, LCM_MAXREF> IPSI{};  // psi-scan mark: 0 none, >0 scan left out, <0 scan copied
  int NPSCAN = 0;   // psi scans found; -1 before the search
};
extern LCMBlock LCM;

}  // namespace kvel
