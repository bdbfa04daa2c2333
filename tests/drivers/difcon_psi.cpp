// Test-only driver of the psi-scan selection and the standards plot: starts a run on an
// experiment as DIFCON does, fills LCM from a small text file and runs one routine.
//
//   drv_difcon_psi NAME psi FILE [IHST]   FILE: one data reflection a line, "h k l I psi"
//   drv_difcon_psi NAME std FILE          FILE: "nstd maxmeas mode ymin ymax tmax", then per
//                                         standard "h k l avg mad rms nmeas" and its nmeas
//                                         lines "t i", then maxmeas lines "t i" of the curve
//
// After psiscndta the transcript ends with NPSCAN and the marks in IPSI as runs "first-last:
// mark"; the run ends with endgrf and the stop "Psi driver ended".
#include <string>

#include "difcon/lcm.hpp"
#include "difcon/psiscan.hpp"
#include "difcon/stdplot.hpp"
#include "plot/plot.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/listing.hpp"
#include "store/reflections.hpp"
#include "store/run.hpp"
#include "store/runstate.hpp"

namespace {

using namespace kvel;

int nextline(int unit, std::string& line) {
  int st = readline(unit, line);
  if (st != 0) stop("Psi driver: input file ends early");
  return st;
}

void readpsi(int unit, int& nref) {
  std::string line;
  nref = 0;
  while (readline(unit, line) == 0) {
    if (lentrim(line) == 0) continue;
    int h = 0, k = 0, l = 0;
    float i = 0, psi = 0;
    if (lstread(line, h, k, l, i, psi) != 0) stop("Psi driver: bad reflection line");
    if (nref >= LCM_MAXREF) stop("Psi driver: too many reflections");
    LCM.REFHKL[nref] = pack(h, k, l);
    LCM.REFI[nref] = i;
    LCM.REFPSI[nref] = psi;
    ++nref;
  }
  LCM.NPSCAN = -1;
}

void readstd(int unit, int& mode, float& ymin, float& ymax, float& tmax) {
  std::string line;
  nextline(unit, line);
  int nstd = 0, maxmeas = 0;
  lstread(line, nstd, maxmeas, mode, ymin, ymax, tmax);
  LCM.NSTD = nstd;
  LCM.MAXMEAS = maxmeas;
  for (int s = 0; s < nstd; ++s) {
    nextline(unit, line);
    int h = 0, k = 0, l = 0, n = 0;
    lstread(line, h, k, l, LCM.STDAVG[s], LCM.STDMAD[s], LCM.STDRMS[s], n);
    LCM.STDHKL[s] = pack(h, k, l);
    LCM.NMEAS[s] = n;
    for (int m = 0; m < n; ++m) {
      nextline(unit, line);
      lstread(line, LCM.STDT[s][m], LCM.STDI[s][m]);
    }
  }
  for (int m = 0; m < maxmeas; ++m) {
    nextline(unit, line);
    lstread(line, LCM.STDT[nstd][m], LCM.STDI[nstd][m]);
  }
}

void body() {
  int iuexp = 0;
  int ilist = 0;
  int iterm = 6;
  strtrn("DIFCON", "NEW", "LIST", iuexp, ilist, iterm);
  HEADI.LENPG = 60;  // the page length prognam sets in a run
  const auto& args = runargs();
  const std::string what = args.size() > 2 ? args[2] : "psi";
  const std::string file = args.size() > 3 ? args[3] : "";
  const int ihst = args.size() > 4 ? std::stoi(args[4]) : 1;
  const std::string stem(trimmed(RUNEXP.EXPNAM));
  int unit = 40;
  getunit(unit);
  OpenArgs oa;
  oa.file = file;
  oa.status = "OLD";
  if (openunit(unit, oa) != 0) stop("Psi driver: cannot open " + file);

  if (what == "std") {
    int mode = 0;
    float ymin = 0, ymax = 0, tmax = 0;
    readstd(unit, mode, ymin, ymax, tmax);
    strtgr(stem);
    cad4dplt(mode, "CAD4.DAT", ymin, ymax, tmax);
  } else {
    int nref = 0;
    readpsi(unit, nref);
    psiscndta(iuexp, iterm, ilist, ihst, nref, stem);
    writeline(6, "");
    writeline(6, " NPSCAN " + std::to_string(LCM.NPSCAN));
    for (int n = 1; n <= nref;) {
      int m = n;
      while (m < nref && LCM.IPSI[m] == LCM.IPSI[n - 1]) ++m;
      if (LCM.IPSI[n - 1] != 0)
        writeline(6, " IPSI " + std::to_string(n) + "-" + std::to_string(m) + ": " + std::to_string(LCM.IPSI[n - 1]));
      n = m + 1;
    }
  }
  endgrf();
  stopok("Psi driver ended");
}

}  // namespace

int main(int argc, char** argv) { return kvel::runprogram(argc, argv, body); }
