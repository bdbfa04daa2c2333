#include "difcon/psiscan.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "difcon/lcm.hpp"
#include "difcon/stdplot.hpp"
#include "plot/axes.hpp"
#include "plot/plot.hpp"
#include "runtime/format.hpp"
#include "runtime/text.hpp"
#include "store/answers.hpp"
#include "store/isam.hpp"
#include "store/keys.hpp"
#include "store/listing.hpp"
#include "store/reflections.hpp"

namespace kvel {

namespace {

// The scan table, rebuilt at each call of psiscndta.
struct PsiTable {
  std::array<int, PSI_MAXSCAN> IHKLPSI{};  // packed hkl
  std::array<int, PSI_MAXSCAN> NMPSIS{};   // members counted while grouping
  std::array<int, PSI_MAXSCAN> NPSIS{};    // members counted from the marks
  std::array<int, PSI_MAXSCAN> INIPSI{};   // first member reflection
  std::array<float, PSI_MAXSCAN> AVGPSI{}; // mean intensity of the members
  std::array<float, PSI_MAXSCAN> MAXINT{}; // largest member intensity
};

std::array<int, 3> hklof(int packed) {
  std::array<int, 3> hkl{};
  unpack(packed, hkl);
  return hkl;
}

// The CAD-4 file of histogram IHST as its "  HFIL" record names it, for messages.
std::string cadfile(int iuexp, int ihst) {
  std::string text(68, ' ');
  if (readexp(iuexp, hstkey(ihst) + "  HFIL", text) == 0 && lentrim(cols(text, 3, 68)) > 0)
    return std::string(trimmed(cols(text, 3, 68)));
  return "of histogram " + std::to_string(ihst);
}

// Groups runs of one hkl among reflections 1..NREF into scans and marks their members in
// IPSI: a run of more than 10 measurements is a scan, one ending the file already with more
// than 9. The run in progress is kept apart from the table, so all PSI_MAXSCAN entries hold
// scans; scans beyond them are refused and their measurements stay ordinary reflections.
void group(PsiTable& t, int nref, int iuexp, int ihst) {
  std::fill(LCM.IPSI.begin(), LCM.IPSI.begin() + nref, 0);
  LCM.NPSCAN = 0;
  if (nref < 1) return;
  bool refused = false;
  auto close = [&](int first, int count, int minimum) {
    if (count < minimum) return;
    if (LCM.NPSCAN >= PSI_MAXSCAN) {
      if (!refused)
        fmtwrite(6, "(A)",
                 " *** WARNING *** The CAD-4 file " + cadfile(iuexp, ihst) + " holds more than " +
                     std::to_string(PSI_MAXSCAN) + " psi scans; the later ones are taken as ordinary reflections");
      refused = true;
      return;
    }
    const int s = ++LCM.NPSCAN;
    t.IHKLPSI[s - 1] = LCM.REFHKL[first - 1];
    t.NMPSIS[s - 1] = count;
    std::fill(LCM.IPSI.begin() + (first - 1), LCM.IPSI.begin() + (first - 1 + count), s);
  };
  int first = 1;
  int count = 1;
  for (int n = 2; n <= nref; ++n) {
    if (LCM.REFHKL[n - 1] == LCM.REFHKL[first - 1]) {
      ++count;
    } else {
      close(first, count, 11);
      first = n;
      count = 1;
    }
  }
  close(first, count, 10);
}

// The list line of scan S (1-based).
void listscan(int tunit, const PsiTable& t, int s) {
  const auto hkl = hklof(t.IHKLPSI[s - 1]);
  fmtwrite(tunit, "(A,I2,A,3I3,A,F10.0,A,I3,A,I4)", " Scan no.", s, " for hkl ", hkl, " Avg-I", t.AVGPSI[s - 1],
           " has ", t.NPSIS[s - 1], " psi values starting at ", t.INIPSI[s - 1]);
}

// Reads a one-letter answer preset to PRESET, upper-cased.
std::string ask(std::string_view prompt, int flag, std::string_view preset) {
  std::string answer = fixed(preset, 1);
  redtrmc(prompt, flag, answer);
  upcase(answer);
  return answer;
}

// Asks for an IREF among positions FROM..NPSID (1-based) of LOCPSI; returns its position.
// LASTOK false refuses the last position (a first IREF needs a later one after it).
int askiref(std::string_view prompt, int flag, const std::array<int, PSI_MAXMEAS>& loc, int from, int npsid,
            bool lastok) {
  for (;;) {
    int iref = 0;
    redtrmi(prompt, flag, iref);
    int pos = 0;
    for (int i = from; i <= npsid; ++i) {
      if (loc[i - 1] == iref) {
        pos = i;
        break;
      }
    }
    if (pos == 0) {
      fmtwrite(6, "(A,I3,A)", " IREF =", iref, " was not found");
    } else if (!lastok && pos == npsid) {
      fmtwrite(6, "(A,I3,A)", " IREF =", iref, " is the last measurement; no later one is left for the end");
    } else {
      return pos;
    }
    refused();
  }
}

// One call of psiscndta: its units, the histogram's record prefix, the scan table, and the
// copies made so far.
struct PsiCall {
  int iuexp, tunit, lunit, ihst, nref;
  std::string prefix;  // "HST" + I3
  PsiTable t;
  bool cleared = false;  // whether the histogram's old psi-scan records are deleted
  int npsirf = 0;        // scans copied in this call
};

// The psi scans of the reflections this histogram held before go with them, just before the
// first record of this call is written (a run stopped in the dialogue leaves them with the old
// reflections): a histogram filled again keeps only the scans copied now.
void clearold(PsiCall& c) {
  if (c.cleared) return;
  c.cleared = true;
  for (const char* const family : {" NPSI", "PSIINT", "PSIA", "PSIV"})
    while (readexp(c.iuexp, c.prefix + family, std::string("DELETE")) == 0) {
    }
}

// The table from the marks. A scan copied in debug mode has no positive marks left; its hkl
// and first member are still found from the reversed ones.
void tablefrommarks(PsiCall& c, int nscan) {
  PsiTable& t = c.t;
  for (int n = 1; n <= c.nref; ++n) {
    const int m = LCM.IPSI[n - 1];
    const int s = m < 0 ? -m : m;
    if (s < 1 || s > nscan) continue;
    if (t.INIPSI[s - 1] == 0) {
      t.INIPSI[s - 1] = n;
      t.IHKLPSI[s - 1] = LCM.REFHKL[n - 1];
    }
    if (m > 0) {
      t.AVGPSI[s - 1] += LCM.REFI[n - 1];
      t.MAXINT[s - 1] = std::max(t.MAXINT[s - 1], LCM.REFI[n - 1]);
      ++t.NPSIS[s - 1];
    }
  }
  for (int s = 1; s <= nscan; ++s)
    if (t.NPSIS[s - 1] > 0) t.AVGPSI[s - 1] /= static_cast<float>(t.NPSIS[s - 1]);
}

// Each scan's list line, with a plot offered for each one that has members left.
void listandplot(const PsiCall& c, int nscan, std::string_view name) {
  const PsiTable& t = c.t;
  for (int s = 1; s <= nscan; ++s) {
    listscan(c.tunit, t, s);
    if (t.NPSIS[s - 1] == 0) continue;
    if (ask("Do you want to plot this psi scan reflection (<Y>/N)?", 0, "Y") != "N") {
      strtgr(name);
      psirefplt(hklof(t.IHKLPSI[s - 1]), t.INIPSI[s - 1], t.NPSIS[s - 1], t.MAXINT[s - 1], t.AVGPSI[s - 1]);
    }
  }
}

// The scan to use, 1..NSCAN; an answer of 0 or less lists the scans again.
int choosescan(const PsiCall& c, int nscan) {
  for (;;) {
    int ichos = nscan;
    redtrmi("Enter the no. of the PSI reflection you want to use for absorption corrections|"
            " (/ for the last one,<=0 for list)",
            0, ichos);
    if (ichos <= 0) {
      for (int s = 1; s <= nscan; ++s) listscan(c.tunit, c.t, s);
    } else if (ichos > nscan) {
      fmtwrite(6, "(A)", " PSI reflection no. too large");
    } else {
      return ichos;
    }
  }
}

// The measurements of scan ICHOS still left out of the reflection file: the first
// PSI_MAXMEAS of them in LOC(1..NPSID). False, with the reason told, when there are none (a
// scan copied in debug mode) or more than can be copied.
bool members(const PsiCall& c, int ichos, std::array<int, PSI_MAXMEAS>& loc, int& npsid) {
  npsid = 0;
  int nmemb = 0;
  for (int n = 1; n <= c.nref; ++n) {
    if (LCM.IPSI[n - 1] != ichos) continue;
    if (npsid < PSI_MAXMEAS) loc[npsid++] = n;
    ++nmemb;
  }
  if (nmemb == 0) {
    fmtwrite(6, "(A,I3,A)", " *** Scan no.", ichos,
             " was copied in debug mode; its measurements are in the reflection file and it cannot be chosen again");
    return false;
  }
  if (nmemb > PSI_MAXMEAS) {
    fmtwrite(6, "(A,I3,A,I5,A,I4,A)", " *** Scan no.", ichos, " has", nmemb, " measurements; at most", PSI_MAXMEAS,
             " can be copied");
    return false;
  }
  return true;
}

void showmeasurements(const std::array<int, 3>& hkl, const std::array<int, PSI_MAXMEAS>& loc, int npsid) {
  fmtwrite(6, "(A,3I3,A,I5,A)", " Reflection ", hkl, " was measured ", npsid, " times");
  fmtwrite(6, "(A)", "  These measurements, given as IREF, PSI, and Intensity, are");
  std::vector<FOut> triples;
  for (int i = 0; i < npsid; ++i) {
    const int n = loc[i];
    fdetail::add(triples, n);
    fdetail::add(triples, LCM.REFPSI[n - 1]);
    fdetail::add(triples, LCM.REFI[n - 1]);
  }
  fmtwriterecords(6, fmtrecords("(4(I5,F7.2,F8.0))", triples));
}

// The copy mode ("Y", "D" or "N") and the range of positions IPS..LPS of LOC to copy, with
// PSISCL the mean intensity of the range; an empty mode for a range that cannot be normalised.
std::string copyrange(const std::array<int, PSI_MAXMEAS>& loc, int npsid, int& ips, int& lps, float& psiscl) {
  for (;;) {
    std::string mode = ask("Copy all of this set? (<?>,Y,N)", 0, " ");
    if (mode == "Y" || mode == "D") {
      ips = 1;
      lps = npsid;
    } else if (mode == "N") {
      ips = askiref("Enter IREF for first reflection to be used", 0, loc, 1, npsid, false);
      lps = askiref("Enter IREF for last reflection to be used", 1, loc, ips + 1, npsid, true);
    } else {
      fmtwrite(6, "(A)", " The available options are");
      fmtwrite(6, "(A)", "   D - DEBUG MODE. Copy them and include them in the reflection file");
      fmtwrite(6, "(A)", "   N - Request a range of reflections to copy");
      fmtwrite(6, "(A)", "   Y - Copy all of them. Put none of them in the reflection file");
      continue;
    }
    if (lps - ips + 1 > PSI_MAXVALS) {
      fmtwrite(6, "(A,I3,A,I3,A)", " *** ", lps - ips + 1, " measurements are more than the", PSI_MAXVALS,
               " that one copy can hold; choose a range (N) of at most that many");
      continue;
    }
    psiscl = 0;
    for (int i = ips; i <= lps; ++i) psiscl += LCM.REFI[loc[i - 1] - 1];
    psiscl /= static_cast<float>(lps - ips + 1);
    if (psiscl == 0) {
      fmtwrite(6, "(A)", " *** The mean intensity of these measurements is 0; they cannot be normalised");
      mode.clear();
    }
    return mode;
  }
}

// Copy NPSIRF of the scan of HKL: positions IPS..LPS of LOC, the intensities divided by
// PSISCL, into the histogram's psi-scan records, and the values listed on the listing.
void writecopy(PsiCall& c, const std::array<int, 3>& hkl, const std::array<int, PSI_MAXMEAS>& loc, int ips, int lps,
               float psiscl) {
  const int npsid = lps - ips + 1;
  clearold(c);
  writexp(c.iuexp, c.prefix + " NPSI" + static_cast<char>('0' + c.npsirf), fmt("(4I5)", npsid, hkl));
  writexp(c.iuexp, c.prefix + "PSIINT", fmt("(F10.5,I5)", LCM.REFPSI[loc[ips] - 1] - LCM.REFPSI[loc[ips - 1] - 1], 9));
  std::vector<float> psi, val;
  for (int i = ips; i <= lps; ++i) {
    psi.push_back(LCM.REFPSI[loc[i - 1] - 1]);
    val.push_back(LCM.REFI[loc[i - 1] - 1] / psiscl);
  }
  for (int r = 1; r <= (npsid + 8) / 9; ++r) {
    const auto first = static_cast<std::size_t>(9 * (r - 1));
    const std::size_t count = std::min<std::size_t>(9, psi.size() - first);
    const std::string nn = fmt("(I2)", 10 * c.npsirf + r);
    writexp(c.iuexp, c.prefix + "PSIA" + nn, fmt("(9F7.2)", std::span<const float>(psi).subspan(first, count)));
    writexp(c.iuexp, c.prefix + "PSIV" + nn, fmt("(9F7.4)", std::span<const float>(val).subspan(first, count)));
  }
  lncount(c.lunit, (npsid + 9) / 10 + 2);
  fmtwrite(c.lunit, "(/A,3I3,A)", " PSI scan reflection", hkl, " values");
  std::vector<FOut> pairs;
  for (int i = 1; i <= npsid; ++i) {
    fdetail::add(pairs, i);
    fdetail::add(pairs, val[i - 1]);
  }
  fmtwriterecords(c.lunit, fmtrecords("(10(I4,F8.5))", pairs));
}

// One round of the dialogue: a scan chosen, its measurements shown and, when the user wants
// it, copied.
void copyround(PsiCall& c, int nscan) {
  const int ichos = choosescan(c, nscan);
  std::array<int, PSI_MAXMEAS> locpsi{};
  int npsid = 0;
  if (!members(c, ichos, locpsi, npsid)) return;
  const auto hkl = hklof(c.t.IHKLPSI[ichos - 1]);
  showmeasurements(hkl, locpsi, npsid);
  if (ask("Do you wish to copy them to the .EXP file? (<Y>,N)", 0, "Y") == "N") return;
  if (c.npsirf >= PSI_MAXCOPY) {
    fmtwrite(6, "(A,I2,A)", " *** ", PSI_MAXCOPY, " psi scans are copied already, the most one run can hold");
    return;
  }
  int ips = 1, lps = npsid;
  float psiscl = 0;
  const std::string mode = copyrange(locpsi, npsid, ips, lps, psiscl);
  if (mode.empty()) return;
  if (mode == "D")
    for (int i = 1; i <= npsid; ++i) LCM.IPSI[locpsi[i - 1] - 1] = -LCM.IPSI[locpsi[i - 1] - 1];
  ++c.npsirf;
  writecopy(c, hkl, locpsi, ips, lps, psiscl);
}

}  // namespace

void psiscndta(int iuexp, int tunit, int lunit, int ihst, int nref, std::string_view name) {
  nref = std::clamp(nref, 0, LCM_MAXREF);
  PsiCall c{iuexp, tunit, lunit, ihst, nref, fmt("('HST',I3)", ihst), {}};
  if (LCM.NPSCAN < 0) group(c.t, nref, iuexp, ihst);
  if (LCM.NPSCAN <= 0) {
    clearold(c);
    return;
  }
  const int nscan = std::min(LCM.NPSCAN, PSI_MAXSCAN);
  tablefrommarks(c, nscan);
  listandplot(c, nscan, name);
  do {
    copyround(c, nscan);
  } while (ask("Are you finished with the PSI scan data? (<Y>,N)", 1, "Y") == "N");
  clearold(c);
  writexp(iuexp, c.prefix + " NPSIS", fmt("(I5)", c.npsirf));
}

void psirefplt(const std::array<int, 3>& hkl, int ifirst, int npts, float ymax, float yavg) {
  ifirst = std::max(ifirst, 1);
  npts = std::min(npts, LCM_MAXREF - ifirst + 1);
  if (npts < 1) return;
  float psimin = 0;
  float psimax = 0;
  for (int n = ifirst; n < ifirst + npts; ++n) {
    psimin = std::min(psimin, LCM.REFPSI[n - 1]);
    psimax = std::max(psimax, LCM.REFPSI[n - 1]);
  }
  if (psimax > 0 && psimax < 180) psimax = 180;
  if (psimax > 180 && psimax < 360) psimax = 360;
  if (psimin > -180 && psimin < 0) psimin = -180;
  if (psimin > -360 && psimin < -180) psimin = -360;

  cad4frame(fmt("(A,3I3)", "PSI reflection", hkl), "", "PSI value", "Intensity");
  xyaxes(psimin, psimax, 0.0f, ymax);

  glstyle(1, 0, 1);
  setmrk(5, 0.1f);
  gcurve(std::span<const float>(LCM.REFPSI).subspan(ifirst - 1, npts),
         std::span<const float>(LCM.REFI).subspan(ifirst - 1, npts), npts, -1);

  glstyle(1, 0, 5);
  const std::array<float, 2> x{psimin, psimax};
  const std::array<float, 2> y{yavg, yavg};
  gcurve(x, y, 2, 0);
  glstyle(1, 0, 1);
  endplot();
}

}  // namespace kvel
