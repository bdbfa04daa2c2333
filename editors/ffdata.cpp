// The form-factor data table: reading a data file into it, the point editing menu, and the
// least-squares fit of the nine coefficients to its points.
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include "crystal/lsq.hpp"
#include "editors/formfactor.hpp"
#include "editors/formfactor_shared.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/answers.hpp"
#include "store/terminal.hpp"

namespace kvel {
namespace {

// Editing work storage of edtffdat: the table at entry (the reset point), the sorted copies
// and the sort index.
struct EditWork {
  int OLDNDAT = 0;
  std::array<float, MAXFFDAT> OLDSTL{}, OLDFF{};
  std::array<float, MAXFFDAT> NEWSTL{}, NEWFF{};
  std::array<int, MAXFFDAT> LSK{};
};
EditWork work;

std::size_t at(int k) { return static_cast<std::size_t>(k - 1); }

bool isdirectory(std::string_view name) {
  std::error_code ec;
  return std::filesystem::is_directory(std::string(trimmed(name)), ec);
}

// One point of the data file: two free-format numbers from the next line; a point may run
// on over further lines, as a free-format read does. 0 = read, 1 = the read failed, IOEOF =
// the file ended first. LINE counts the lines read, so it ends on the point's last line.
int readpoint(int unit, int& lineno, float& s, float& f) {
  std::string text, line;
  for (;;) {
    int rc = readline(unit, line);
    if (rc > 0) {
      say(" *** ERROR - " + readfault(unit, rc));
      stop();
    }
    if (rc != 0) return IOEOF;
    ++lineno;
    // A blank line adds nothing, so the text holds no more than the point's own lines.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    text += ' ';
    text += line;
    float a = s, b = f;
    rc = lstread(text, a, b);
    if (rc == 0) {
      s = a;
      f = b;
      return 0;
    }
    if (rc != IOEOF) return 1;
  }
}

void itemerr(int ndat) {
  fmtwrite(6, "(A,I0,A)", " *** Item number out of range (1 to ", ndat, ") - nothing changed ***");
}

// Orders points 1..ndat by ascending sin(theta)/lambda.
void resort(int ndat, std::span<float, MAXFFDAT> stlo, std::span<float, MAXFFDAT> ff) {
  sortr(ndat, stlo, work.LSK);
  for (int k = 1; k <= ndat; ++k) {
    work.NEWSTL[at(k)] = stlo[at(work.LSK[at(k)])];
    work.NEWFF[at(k)] = ff[at(work.LSK[at(k)])];
  }
  for (int k = 1; k <= ndat; ++k) {
    stlo[at(k)] = work.NEWSTL[at(k)];
    ff[at(k)] = work.NEWFF[at(k)];
  }
}

void datahelp() {
  say("  <?> - Type this help listing");
  say("  D   - Delete data point");
  say("  I   - Insert data point");
  say("  L   - List data points");
  say("  M   - Modify data point");
  say("  R   - Reset to original values");
  say("  X   - Exit to least squares menu");
}

}  // namespace

void ffread(bool magnetic, int& ndat, std::span<float, MAXFFDAT> stlo, std::span<float, MAXFFDAT> ff) {
  std::string name(80, ' ');
  int unit = 0;
  for (;;) {
    while (lentrim(name) == 0) {
      // Read in full, so that a name longer than NAME is refused instead of cut.
      std::string answer(255, ' ');
      redtrmc(magnetic ? "Enter form factor file name ($,QUIT)" : " Enter form factor file name ($,QUIT)", 0, answer);
      if (const std::string typed = answer.substr(0, answer.find(' ')); typed.size() > name.size()) {
        refuselong(typed, name.size());
        continue;
      }
      fassign(name, answer);
    }
    if (name[0] == '$') {
      vmsdcl();
      name = std::string(80, ' ');
      continue;
    }
    if (feq(name, "QUIT")) stopok("Run terminated in EDTMFF");
    unit = 10;
    getunit(unit);
    OpenArgs a;
    a.file = name;
    a.status = "OLD";
    a.readonly = true;
    if (!isdirectory(name) && openunit(unit, a) == 0) break;
    if (magnetic)
      say(" File " + std::string(name.substr(0, std::max(lentrim(name), 1))) +
          " does not exist");
    else
      say(" File does not exist");
    name = std::string(80, ' ');
  }
  say(" Reading from data file: " + name);
  int k = 0;
  int lineno = 0;
  while (k < MAXFFDAT) {
    // A value that is not finite ("nan", "inf", or too large for a real) is refused in
    // every editor before it is stored: no table, fit or record may hold it.
    float s = stlo[k], f = ff[k];
    if (readpoint(unit, lineno, s, f) != 0) break;
    if (!std::isfinite(s) || !std::isfinite(f)) {
      say(" ERROR - form factor file " + std::string(trimmed(name)) + ", line " + std::to_string(lineno) +
          ": a value that is not a finite number is out of range; the point is not taken.");
      break;
    }
    stlo[k] = s;
    ff[k] = f;
    ++k;
    if (!magnetic && !(std::fabs(f) <= 99.9999f)) {
      say(" ERROR - form factor out of range.");
      break;
    }
  }
  ndat = k;
  closeunit(unit);
  fmtwrite(6, magnetic ? "(I5,A)" : "(I3,A)", ndat, " points in file.");
}

void edtffdat(int& ndat, std::span<float, MAXFFDAT> stlo, std::span<float, MAXFFDAT> ff) {
  ndat = std::clamp(ndat, 0, MAXFFDAT);
  work.OLDNDAT = ndat;
  std::copy(stlo.begin(), stlo.end(), work.OLDSTL.begin());
  std::copy(ff.begin(), ff.end(), work.OLDFF.begin());
  if (ndat == MAXFFDAT) say(" No more points can be added.");
  std::string ans = "L";
  for (;;) {
    redtrmc(" Form factor data editing options - (<?>,D,I,L,M,R,X)", 1, ans);
    upcase(ans);
    const char c = ans[0];
    if (c == 'D' && ndat > 0) {
      int k = 0;
      redtrmi(" Item number to delete ?", 1, k);
      if (k < 1 || k > ndat) {
        itemerr(ndat);
        continue;
      }
      for (int i = k; i < ndat; ++i) {
        stlo[at(i)] = stlo[at(i + 1)];
        ff[at(i)] = ff[at(i + 1)];
      }
      --ndat;
    } else if (c == 'I' && ndat < MAXFFDAT) {
      redtrmr(" Enter Sin-t/Lam & FF", 1, stlo[at(ndat + 1)]);
      redtrmr(" Enter FF", 1, ff[at(ndat + 1)]);
      ++ndat;
      resort(ndat, stlo, ff);
    } else if (c == 'L') {
      if (ndat == 0) {
        say(" No form factor data present");
      } else {
        say(" #  Sin-theta/lambda   Form factor");
        for (int k = 1; k <= ndat; ++k) fmtwrite(6, "(I3,2(5X,F12.4))", k, stlo[at(k)], ff[at(k)]);
      }
    } else if (c == 'M' && ndat > 0) {
      int k = 0;
      redtrmi(" Item number to modify ?", 1, k);
      if (k < 1 || k > ndat) {
        itemerr(ndat);
        continue;
      }
      redtrmr(" New Sin-t/Lam & FF", 1, stlo[at(k)]);
      redtrmr(" New FF", 1, ff[at(k)]);
      resort(ndat, stlo, ff);
    } else if (c == 'R' && work.OLDNDAT > 0) {
      ndat = work.OLDNDAT;
      for (int k = 1; k <= ndat; ++k) {
        stlo[at(k)] = work.OLDSTL[at(k)];
        ff[at(k)] = work.OLDFF[at(k)];
      }
    } else if (c == 'X') {
      return;
    } else {
      if (c != '?' && c != ' ') fmtwrite(6, "(3A)", " *** Illegal option - ", ans, " - try again ***");
      datahelp();
    }
  }
}

void fitff(int ndat, std::span<const float> stlo, std::span<const float> ff, std::span<float, 9> fac) {
  int nt = 0;
  for (int i = 0; i < 4; ++i)
    if (fac[2 * i] != 0.0f) ++nt;
  if (nt < 1) {
    say(" Insufficient no. of terms");
    return;
  }
  fmtwrite(6, "(A,I2,A)", " Least squares fit for", nt, " terms");
  const int np = 2 * nt + 1;
  // P(1) = C, P(2i) = A_i, P(2i+1) = B_i.
  std::array<float, 10> par{};
  par[0] = fac[8];
  for (int j = 0; j < 8; ++j) par[j + 1] = fac[j];
  const int n = std::clamp(ndat, 0, static_cast<int>(std::min(stlo.size(), ff.size())));
  // Without more points than parameters the shifts are still applied, but CHISQ and the
  // errors have no value.
  const bool free = n > np;
  if (!free)
    fmtwrite(6, "(A,I3,A,I3,A)", " *** WARNING *** The fit has", n, " points for", np,
             " parameters: CHISQ and the errors are undefined");

  // The packed normal matrix, the right-hand side (the shifts after the solution), the
  // derivatives of one point, the scales (the errors after the cycle), the shifts/errors and
  // the solver's work space.
  std::array<float, 55> a{};
  std::array<float, 10> v{}, d{}, e{}, se{}, lswork{};
  std::array<int, 11> ipiv{};
  std::array<float, 4> ex{};
  auto P = [&](int l) -> float& { return par[at(l)]; };
  auto A = [&](int j, int m) -> float& { return a[packedpos(np, j, m)]; };
  auto V = [&](int j) -> float& { return v[at(j)]; };
  auto D = [&](int j) -> float& { return d[at(j)]; };
  auto E = [&](int j) -> float& { return e[at(j)]; };
  auto EX = [&](int i) -> float& { return ex[at(i)]; };
  std::string ans(1, ' ');
  for (int icyc = 0;; ++icyc) {
    a.fill(0.0f);
    v.fill(0.0f);
    float smin = 0, swobs = 0, sobs = 0, sioic = 0;
    for (int k = 0; k < n; ++k) {
      const float s = stlo[k];
      const float y = ff[k];
      const float w = std::exp(-(s - 0.5f) * (s - 0.5f));
      const float sq = s * s;
      float yc = P(1);
      for (int i = 1; i <= nt; ++i) {
        const float x = -P(2 * i + 1) * sq;
        EX(i) = x < 3.0f ? std::exp(x) : 20.0f;
        yc += P(2 * i) * EX(i);
      }
      D(1) = 1.0f;
      for (int i = 1; i <= nt; ++i) {
        D(2 * i) = EX(i);
        D(2 * i + 1) = -P(2 * i) * EX(i) * sq;
      }
      const float r = y - yc;
      for (int j = 1; j <= np; ++j) {
        V(j) += D(j) * w * r;
        for (int m = j; m <= np; ++m) A(j, m) += D(j) * w * D(m);
      }
      smin += w * r * r;
      swobs += w * y * y;
      sobs += y;
      sioic += std::fabs(r);
    }
    // R factors without observations are shown as 0.
    const float rp = sobs != 0.0f ? 100.0f * sioic / sobs : 0.0f;
    const float rpw = swobs > 0.0f ? 100.0f * std::sqrt(smin / swobs) : 0.0f;
    const float chisq = free ? smin / static_cast<float>(n - np) : 0.0f;
    float damp = rpw > 0.0f ? std::exp(-0.25f * std::log(rpw)) : 0.9f;
    damp = std::clamp(damp, 0.1f, 0.9f);
    if (free)
      fmtwrite(6, "(' Cycle',I4,' RP= ',G10.3,' RPW= ',G10.3,' CHISQ= ',G10.3,' DAMP= ',F6.4)", icyc, rp, rpw, chisq,
               damp);
    else
      fmtwrite(6, "(' Cycle',I4,' RP= ',G10.3,' RPW= ',G10.3,' CHISQ= ',A10,' DAMP= ',F6.4)", icyc, rp, rpw,
               " undefined", damp);

    const int na = np * (np + 1) / 2;
    std::span<float> as = std::span<float>(a).first(na);
    std::span<float> vs = std::span<float>(v).first(np);
    std::span<float> es = std::span<float>(e).first(np);
    float det = 0;
    matscl(np, 0, 1.0f, as, vs, es);
    lsss(np, as, vs, det, std::span<int>(ipiv).first(np + 1), 1, std::span<float>(lswork).first(np), 0);
    matuscl(np, 0, 1.0f, es, as, vs);
    const float sigd = std::sqrt(chisq);
    for (int j = 1; j <= np; ++j) {
      const float diag = A(j, j);
      E(j) = diag > 0.0f ? std::sqrt(diag) * sigd : 0.0f;
    }
    for (int l = 1; l <= np; ++l) {
      se[at(l)] = (V(l) != 0.0f && E(l) != 0.0f) ? V(l) / E(l) : 0.0f;
      P(l) += damp * V(l);
      if (l % 2 == 0 && P(l) < -1.0f) P(l) = -1.0f;
    }
    say(" PARM.NO.   NEW VALUE     SHIFT        ERROR       SHIFT/ERROR");
    for (int l = 1; l <= np; ++l) {
      if (free)
        fmtwrite(6, "(1X,I6,3E15.6,F10.2)", l, P(l), V(l), E(l), se[at(l)]);
      else
        fmtwrite(6, "(1X,I6,2E15.6,2A)", l, P(l), V(l), "      undefined", " undefined");
    }
    redtrmc("Do you want another cycle (<Y>/N)?", 0, ans);
    upcase(ans);
    if (ans == "N") break;
  }
  fac[8] = par[0];
  for (int j = 0; j < 8; ++j) fac[j] = par[j + 1];
}

}  // namespace kvel
