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
#include "store/utils.hpp"

namespace kvel {
namespace {


// Editing work storage of edtffdat: the table at entry (the reset point), the sorted copies
// and the sort index.
int OLDNDAT = 0;
std::array<float, MAXFFDAT> OLDSTL{}, OLDFF{};
std::array<float, MAXFFDAT> NEWSTL{}, NEWFF{};
std::array<int, MAXFFDAT> LSK{};

std::size_t at(int k) { return static_cast<std::size_t>(k - 1); }

bool isdirectory(std::string_view name) {
  std::error_code ec;
  return std::filesystem::is_directory(std::string(trimmed(name)), ec);
}

// One point of the data file: two free-format numbers from the next line; a point may run
// on over further lines, as a free-format read does. 0 = read, 1 = the read failed, IOEOF =
// the file ended first.
int readpoint(int unit, float& s, float& f) {
  std::string text, line;
  for (;;) {
    int rc = readline(unit, line);
    if (rc > 0) {
      say(" *** ERROR - " + readfault(unit, rc));
      stop();
    }
    if (rc != 0) return IOEOF;
    // A line of separators only adds nothing: the text keeps no more than the point's lines.
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      if (text.empty()) text = " ";
      continue;
    }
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
  fmtwrite(6, "(A,I3,A)", " *** Item number out of range (1 to", ndat, ") - nothing changed ***");
}

// Orders points 1..NDAT by ascending sin(theta)/lambda.
void resort(int ndat, std::span<float, MAXFFDAT> stlo, std::span<float, MAXFFDAT> ff) {
  sortr(ndat, stlo, LSK);
  for (int k = 1; k <= ndat; ++k) {
    NEWSTL[at(k)] = stlo[at(LSK[at(k)])];
    NEWFF[at(k)] = ff[at(LSK[at(k)])];
  }
  for (int k = 1; k <= ndat; ++k) {
    stlo[at(k)] = NEWSTL[at(k)];
    ff[at(k)] = NEWFF[at(k)];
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

void ffread(bool MAGNETIC, int& NDAT, std::span<float, MAXFFDAT> STLO, std::span<float, MAXFFDAT> FF) {
  std::string name(80, ' ');
  int unit = 0;
  for (;;) {
    while (lentrim(name) == 0)
      redtrmc(MAGNETIC ? "Enter form factor file name ($,QUIT)" : " Enter form factor file name ($,QUIT)", 0, name);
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
    if (MAGNETIC)
      say(" File " + std::string(name.substr(0, static_cast<std::size_t>(std::max(lentrim(name), 1)))) +
          " does not exist");
    else
      say(" File does not exist");
    name = std::string(80, ' ');
  }
  say(" Reading from data file: " + name);
  int k = 0;
  while (k < MAXFFDAT) {
    if (readpoint(unit, STLO[static_cast<std::size_t>(k)], FF[static_cast<std::size_t>(k)]) != 0) break;
    ++k;
    if (!MAGNETIC && std::fabs(FF[static_cast<std::size_t>(k - 1)]) > 99.9999f) {
      say(" ERROR - form factor out of range.");
      break;
    }
  }
  NDAT = k;
  closeunit(unit);
  fmtwrite(6, MAGNETIC ? "(I5,A)" : "(I3,A)", NDAT, " points in file.");
}

void edtffdat(int& NDAT, std::span<float, MAXFFDAT> STLO, std::span<float, MAXFFDAT> FF) {
  NDAT = std::clamp(NDAT, 0, MAXFFDAT);
  OLDNDAT = NDAT;
  std::copy(STLO.begin(), STLO.end(), OLDSTL.begin());
  std::copy(FF.begin(), FF.end(), OLDFF.begin());
  if (NDAT == MAXFFDAT) say(" No more points can be added.");
  std::string ans = "L";
  for (;;) {
    redtrmc(" Form factor data editing options - (<?>,D,I,L,M,R,X)", 1, ans);
    upcase(ans);
    const char c = ans[0];
    if (c == 'D' && NDAT > 0) {
      int k = 0;
      redtrmi(" Item number to delete ?", 1, k);
      if (k < 1 || k > NDAT) {
        itemerr(NDAT);
        continue;
      }
      for (int i = k; i < NDAT; ++i) {
        STLO[at(i)] = STLO[at(i + 1)];
        FF[at(i)] = FF[at(i + 1)];
      }
      --NDAT;
    } else if (c == 'I' && NDAT < MAXFFDAT) {
      redtrmr(" Enter Sin-t/Lam & FF", 1, STLO[at(NDAT + 1)]);
      redtrmr(" Enter FF", 1, FF[at(NDAT + 1)]);
      ++NDAT;
      resort(NDAT, STLO, FF);
    } else if (c == 'L') {
      if (NDAT == 0) {
        say(" No form factor data present");
      } else {
        say(" #  Sin-theta/lambda   Form factor");
        for (int k = 1; k <= NDAT; ++k) fmtwrite(6, "(I3,2(5X,F12.4))", k, STLO[at(k)], FF[at(k)]);
      }
    } else if (c == 'M' && NDAT > 0) {
      int k = 0;
      redtrmi(" Item number to modify ?", 1, k);
      if (k < 1 || k > NDAT) {
        itemerr(NDAT);
        continue;
      }
      redtrmr(" New Sin-t/Lam & FF", 1, STLO[at(k)]);
      redtrmr(" New FF", 1, FF[at(k)]);
      resort(NDAT, STLO, FF);
    } else if (c == 'R' && OLDNDAT > 0) {
      NDAT = OLDNDAT;
      for (int k = 1; k <= NDAT; ++k) {
        STLO[at(k)] = OLDSTL[at(k)];
        FF[at(k)] = OLDFF[at(k)];
      }
    } else if (c == 'X') {
      return;
    } else {
      if (c != '?' && c != ' ') fmtwrite(6, "(3A)", " *** Illegal option - ", ans, " - try again ***");
      datahelp();
    }
  }
}

void fitff(int NDAT, std::span<const float> STLO, std::span<const float> FF, std::span<float, 9> FAC) {
  int NT = 0;
  for (int i = 0; i < 4; ++i)
    if (FAC[static_cast<std::size_t>(2 * i)] != 0.0f) ++NT;
  if (NT < 1) {
    say(" Insufficient no. of terms");
    return;
  }
  fmtwrite(6, "(A,I2,A)", " Least squares fit for", NT, " terms");
  const int NP = 2 * NT + 1;
  const auto np = static_cast<std::size_t>(NP);
  // P(1) = C, P(2i) = A_i, P(2i+1) = B_i.
  std::array<float, 10> P{};
  P[0] = FAC[8];
  for (int j = 0; j < 8; ++j) P[static_cast<std::size_t>(j + 1)] = FAC[static_cast<std::size_t>(j)];
  auto p = [&](int l) -> float& { return P[at(l)]; };
  const int n = std::clamp(NDAT, 0, static_cast<int>(std::min(STLO.size(), FF.size())));

  std::array<float, 55> A{};
  std::array<float, 10> V{}, D{}, E{}, SE{}, W{};
  std::array<int, 11> IPIV{};
  std::array<float, 4> EX{};
  std::string ans(1, ' ');
  for (int ICYC = 0;; ++ICYC) {
    A.fill(0.0f);
    V.fill(0.0f);
    float SMIN = 0, SWOBS = 0, SOBS = 0, SIOIC = 0;
    for (int k = 0; k < n; ++k) {
      const float s = STLO[static_cast<std::size_t>(k)];
      const float y = FF[static_cast<std::size_t>(k)];
      const float w = std::exp(-(s - 0.5f) * (s - 0.5f));
      const float sq = s * s;
      float yc = p(1);
      for (int i = 1; i <= NT; ++i) {
        const float x = -p(2 * i + 1) * sq;
        EX[at(i)] = x < 3.0f ? std::exp(x) : 20.0f;
        yc += p(2 * i) * EX[at(i)];
      }
      D[0] = 1.0f;
      for (int i = 1; i <= NT; ++i) {
        D[at(2 * i)] = EX[at(i)];
        D[at(2 * i + 1)] = -p(2 * i) * EX[at(i)] * sq;
      }
      const float r = y - yc;
      for (int j = 1; j <= NP; ++j) {
        V[at(j)] += D[at(j)] * w * r;
        for (int m = j; m <= NP; ++m) A[static_cast<std::size_t>(packedpos(NP, j, m))] += D[at(j)] * w * D[at(m)];
      }
      SMIN += w * r * r;
      SWOBS += w * y * y;
      SOBS += y;
      SIOIC += std::fabs(r);
    }
    // Figures that have no value (no observations, no degrees of freedom) are shown as 0.
    const float RP = SOBS != 0.0f ? 100.0f * SIOIC / SOBS : 0.0f;
    const float RPW = SWOBS > 0.0f ? 100.0f * std::sqrt(SMIN / SWOBS) : 0.0f;
    const float dof = static_cast<float>(n - NP);
    const float CHISQ = dof > 0.0f ? SMIN / dof : 0.0f;
    float DAMP = RPW > 0.0f ? std::exp(-0.25f * std::log(RPW)) : 0.9f;
    DAMP = std::clamp(DAMP, 0.1f, 0.9f);
    fmtwrite(6, "(' Cycle',I4,' RP= ',G10.3,' RPW= ',G10.3,' CHISQ= ',G10.3,' DAMP= ',F6.4)", ICYC, RP, RPW, CHISQ,
             DAMP);

    const std::size_t na = np * (np + 1) / 2;
    std::span<float> a = std::span<float>(A).first(na);
    std::span<float> v = std::span<float>(V).first(np);
    std::span<float> e = std::span<float>(E).first(np);
    float det = 0;
    matscl(NP, 0, 1.0f, a, v, e);
    lsss(NP, a, v, det, std::span<int>(IPIV).first(np + 1), 1, std::span<float>(W).first(np), 0);
    matuscl(NP, 0, 1.0f, e, a, v);
    const float SIGD = std::sqrt(CHISQ);
    for (int j = 1; j <= NP; ++j) {
      const float diag = A[static_cast<std::size_t>(packedpos(NP, j, j))];
      E[at(j)] = diag > 0.0f ? std::sqrt(diag) * SIGD : 0.0f;
    }
    for (int l = 1; l <= NP; ++l) {
      SE[at(l)] = (V[at(l)] != 0.0f && E[at(l)] != 0.0f) ? V[at(l)] / E[at(l)] : 0.0f;
      p(l) += DAMP * V[at(l)];
      if (l % 2 == 0 && p(l) < -1.0f) p(l) = -1.0f;
    }
    say(" PARM.NO.   NEW VALUE     SHIFT        ERROR       SHIFT/ERROR");
    for (int l = 1; l <= NP; ++l) fmtwrite(6, "(1X,I6,3E15.6,F10.2)", l, p(l), V[at(l)], E[at(l)], SE[at(l)]);
    redtrmc("Do you want another cycle (<Y>/N)?", 0, ans);
    upcase(ans);
    if (ans == "N") break;
  }
  FAC[8] = P[0];
  for (int j = 0; j < 8; ++j) FAC[static_cast<std::size_t>(j)] = P[static_cast<std::size_t>(j + 1)];
}

}  // namespace kvel
