// Default records of the powder histograms and their histogram-phase pairs.
#include "editors/profset.hpp"

#include <array>
#include <string>

#include "editors/exprecord.hpp"
#include "editors/fitrecord.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "store/isam.hpp"
#include "store/keys.hpp"

namespace kvel {

const std::string_view PROFLEFT = "the default profile records are left as they were";

namespace {

bool exists(int unit, const std::string& key) {
  std::string text(68, ' ');
  return readexp(unit, key, text) == 0;
}

// Neither of two keys exists: the plan ends there, to be followed by the record store's stop
// naming the second key once what was planned before it is written.
struct Missing {
  std::string key;
};

// The text of the first of two keys that exists (its key in USED); neither: Missing.
std::string eitherrecord(int unit, const std::string& first, const std::string& second, std::string& used) {
  std::string text(68, ' ');
  used = first;
  if (readexp(unit, first, text) == 0) return text;
  used = second;
  if (readexp(unit, second, text) == 0) return text;
  throw Missing{second};
}

// Profile coefficients come four to a record, numbered by one digit in the key.
constexpr int MAXPRCF = 9 * 4;

// The records of a new pair of phase P and powder histogram H.
void newpair(int unit, int p, int h, const std::string& iprftyp, PlannedRecords& recs) {
  const std::string hst = hstkey(h);
  const std::string hap = hapkey(p, h);
  std::string used;
  const std::string header = eitherrecord(unit, hst + "PRCF1 ", hst + "PRCF  ", used);
  plan(recs, hap + "PRCF  ", header.substr(0, 20));
  int nprf = 0;
  if (fmtread(header, "(5X,I5)", nprf) != 0 || nprf > MAXPRCF) badrecord(used, header);
  for (int i = 1; i <= (nprf - 1) / 4 + 1; ++i) {
    const std::string coeffs =
        eitherrecord(unit, fmt("(A,I1)", hst + "PRCF1", i), fmt("(A,I1)", hst + "PRCF ", i), used);
    plan(recs, fmt("(A,I1)", hap + "PRCF ", i), coeffs);
  }
  plan(recs, hap + "PHSFR ", "     1.0000        N    0");
  plan(recs, hap + "EXTPOW", "    0.00000E+00    N    0");
  plan(recs, hap + "RADDAM", "    0.00000E+00    N    0      0.00");
  plan(recs, hap + "NAXIS ", "    1");
  plan(recs, hap + "PREFO1", "   1.00000   1.00000   0.00000   0.00000   1.00000   NN" + iprftyp);
  plan(recs, hap + " ZONE ", "    0    0    0    0");
}

}  // namespace

namespace {

void planall(int unit, const std::array<int, MAXPHS>& nphas, PlannedRecords& recs) {
  int nhst = 0;
  std::array<std::string, MAXHST> htyp;
  for (auto& t : htyp) t = std::string(4, ' ');
  rdhtyp(unit, nhst, htyp);

  // Histogram-phase records of every new pair. A pair that has its profile already gives
  // its profile type to the pairs made after it.
  std::string iprftyp = "    0";
  for (int p = 1; p <= MAXPHS; ++p) {
    if (nphas[p - 1] <= 0) continue;
    for (int h = 1; h <= nhst; ++h) {
      if (htyp[h - 1][0] != 'P') continue;
      const std::string hap = hapkey(p, h);
      if (exists(unit, hap + "PRCF  ")) {
        std::string text(68, ' ');
        readexp(unit, hap + "PREFO1", text);
        iprftyp = std::string(cols(text, 56, 60));
        continue;
      }
      newpair(unit, p, h, iprftyp, recs);
    }
  }

  // Histogram records.
  for (int h = 1; h <= nhst; ++h) {
    const std::string& type = htyp[h - 1];
    if (type[0] != 'P') continue;
    const std::string hst = hstkey(h);
    if (!exists(unit, hst + "BAKGD ")) {
      plan(recs, hst + "BAKGD ", type[2] == 'T' ? "    4    4    Y    0    Y" : "    2    3    Y    0    Y");
      plan(recs, hst + "BAKGD1", "   0.100000E+01");
      plan(recs, hst + "ABSCOR", "   0.000000E+00   0.000000E+00    N    0");
      plan(recs, hst + "HSCALE", "   1.000000E+00    Y    0");
      plan(recs, hst + " NPHAS", fmt("(9I5)", nphas));
      plan(recs, hst + " EPHAS", "    0    0    0    0    0    0    0    0    0    Y");
    }
    if (!exists(unit, hst + "CHI   ")) {
      plan(recs, hst + "CHI   ", type[1] == 'N' ? "   90.0000" : "    0.0000");
      plan(recs, hst + "PHI   ", "    0.0000");
      if (!exists(unit, hst + "DETAZM")) plan(recs, hst + "DETAZM", "    0.0000");
      plan(recs, hst + "OMEGA ", type.compare(1, 2, "XC") == 0 ? "    0.0000    Y" : "    0.0000");
    }
    std::string icons(68, ' ');
    readexp(unit, hst + " ICONS", icons);
    plan(recs, hst + " ICONR", icons);
  }

  // Magnetic reflection records of the neutron histograms.
  bool magnetic = false;
  for (int f : nphas)
    if (f == 2 || f == 3) magnetic = true;
  if (!magnetic) return;
  for (int h = 1; h <= nhst; ++h) {
    if (htyp[h - 1][1] != 'N') continue;
    const std::string key = hstkey(h) + "MNREF ";
    int mnref = 0;
    float dminm = 1.0f;
    std::string text(68, ' ');
    if (readexp(unit, key, text) == 0 && fmtread(text, "(I5,F10.5)", mnref, dminm) != 0) badrecord(key, text);
    // A d-spacing too wide for its field in every form stays in the record as it was read.
    if (fitfmt(text, "(I5,F10.5)", mnref, dminm) < 0) plan(recs, key, text);
  }
}

}  // namespace

ProfPlan profplan(int unit, const std::array<int, MAXPHS>& nphas) {
  ProfPlan p;
  try {
    planall(unit, nphas, p.recs);
  } catch (const Missing& m) {
    p.missing = m.key;
  }
  return p;
}

void profmissing(int unit, const ProfPlan& p) {
  if (!p.missing.empty()) isamerr(unit, p.missing, 1);
}

bool profset(int unit) {
  std::array<int, MAXPHS> nphas{};
  getnphas(unit, nphas);
  ProfPlan p;
  try {
    planall(unit, nphas, p.recs);
  } catch (const Missing& m) {
    p.missing = m.key;
  } catch (const StopRun&) {
    // A damaged record stops the run after the records planned before it, as when they were
    // written one by one.
    if (roomfor(unit, plannedkeys(p.recs), PROFLEFT)) writeplanned(unit, p.recs);
    throw;
  }
  if (!roomfor(unit, plannedkeys(p.recs), PROFLEFT)) {
    profmissing(unit, p);
    return false;
  }
  writeplanned(unit, p.recs);
  profmissing(unit, p);
  return true;
}

}  // namespace kvel
