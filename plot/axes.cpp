// The common frame of the plots: titles and frame, axes, and the range and scaling dialogue.
#include "plot/axes.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "plot/plot.hpp"
#include "plot/plotstate.hpp"
#include "runtime/format.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/answers.hpp"

namespace kvel {
namespace {

// 10 to an integer power in single precision, as a power by repeated multiplication.
float pow10i(int p) {
  // The loop stops after 60 factors; in single precision an exponent above 38 already gives
  // infinity, and so 0 for a negative one.
  float r = 1.0f;
  for (int i = 0; i < std::abs(p) && i < 60; ++i) r *= 10.0f;
  return p < 0 ? 1.0f / r : r;
}

float flog10(float v) { return static_cast<float>(std::log10(v)); }

struct Axis {
  float m;          // margin fraction
  float nint;       // most intervals before a larger step
  int zero1, zero2; // exponents set to 0
  float len;        // axis length in page units
  bool isx;
};
constexpr Axis XAXIS{0.04f, 12.0f, 1, 2, 12.5f, true};
constexpr Axis YAXIS{0.06f, 7.0f, 1, 1, 7.5f, false};

// Limits widened by 1 on each side when they (nearly) coincide.
void widen(float& lower, float& upper) {
  // The test is relative. Example: 100 and 100.0005 give 0.0005/200.0005 = 2.5e-6, which is at
  // most 1e-5, so the limits become 99..101.0005. Limits 0 and 0 divide by the 1e-7 floor and
  // become -1..1.
  if (std::fabs(lower - upper) / std::max(std::fabs(lower) + std::fabs(upper), 1.0e-7f) <= 1.0e-5f) {
    lower -= 1.0f;
    upper += 1.0f;
  }
}

void drawaxis(const Axis& ax, float& lower, float& upper) {
  // Each limit moves out by the axis's margin fraction of the range. Example on x: 0..100 becomes
  // -4..104 with d = 4.
  float d = (upper - lower) * ax.m;
  upper += d;
  lower -= d;
  float range = std::fabs(upper - lower);
  // A non-finite or zero range draws no ticks, but the widened limits are kept.
  if (!std::isfinite(range) || range == 0) return;

  // The step starts at a tenth of 10^round(log10(range)) and grows 2, 5, then 10 times that while
  // too many intervals fit. Example: range 108 gives p = 2 and step 10. On x, 10.8 intervals stay
  // under 12. On y, 10.8 is at least 7, so the step becomes 20.
  int p = inint(flog10(range));
  float step = pow10i(p) * 0.1f;
  if (range / step >= ax.nint) step *= 2.0f;
  if (range / step >= ax.nint) step *= 2.5f;
  if (range / step >= ax.nint) step *= 2.0f;

  // The first tick is a step multiple past lower + 0.6·d, and the last one lies before upper -
  // 0.6·d. Example: -4..104 with d = 4 gives q = -0.16, first 0, and last trunc(10.16)·10 = 100.
  float q = (lower + 0.6f * d) / step;
  int k = lower < 0 ? itrunc(q) : itrunc(q) + 1;
  float first = static_cast<float>(k) * step;
  float last;
  if (upper < 0) last = -static_cast<float>(itrunc(std::fabs(upper - 0.3f * d) / step) + 1) * step;
  else last = static_cast<float>(itrunc((upper - 0.6f * d) / step)) * step;

  // Exponents listed in the axis (1 and 2 on x, 1 on y) count as 0, so such labels need no
  // multiplier. e takes the larger magnitude of the first and last ticks' exponents and is
  // negative when the last tick's is.
  auto zeroed = [&](int e) { return e == ax.zero1 || e == ax.zero2 ? 0 : e; };
  int e = first == 0 ? 0 : zeroed(itrunc(flog10(std::fabs(first))));
  if (last != 0) {
    int e2 = zeroed(itrunc(flog10(std::fabs(last))));
    e = std::max(std::abs(e), std::abs(e2));
    if (e2 < 0) e = -e;
  }
  // This is the number of decimals, at least 1. Example: e = 0 and p = 2 give 1.
  int n = std::max(e - p + 1, 1);

  if (e != 0) {
    glstyle(1, 0, 1);
    std::string lab = fixed(fmt("('X10\\u',I2)", e), 8);
    if (ax.isx) gltext(10.5f, -0.75f, 0.18f, 0.0f, lab);
    else gltext(-0.5f, 5.5f, 0.18f, 90.0f, lab);
  }

  // The clamp bounds the loop on extreme ranges.
  int nticks = inint((last - first) / step) + 1;
  nticks = std::clamp(nticks, 0, 1000);
  float scale = pow10i(e);
  for (int i = 1; i <= nticks; ++i) {
    float v = static_cast<float>(i - 1) * step + first;
    // Page coordinate along the axis. Example: v = 0, lower = -4, range 108 and length 12.5 give
    // 0.463.
    float c = (v - lower) * ax.len / range;
    glstyle(1, 0, 1);
    // Each tick is drawn inward, 0.2 long, from both opposite edges of the frame.
    if (ax.isx) {
      gmova2(c, 0.0f);
      glina2(c, 0.2f);
      psflush();
      gmova2(c, 7.5f);
      glina2(c, 7.3f);
      psflush();
    } else {
      gmova2(0.0f, c);
      glina2(0.2f, c);
      psflush();
      gmova2(12.5f, c);
      glina2(12.3f, c);
      psflush();
    }
    float t = v / scale;
    int extra;
    // extra counts the characters besides the decimals. Example: t = 50 on x with n = 1 gives
    // F4.1, "50.0".
    if (ax.isx) extra = (t > -10 && t < 100) ? 3 : (t > -100 ? 4 : 5);
    else extra = t > -10 ? 3 : (t > -100 ? 4 : 5);
    // The label has 8 characters: fewer decimals rather than a cut number.
    int nd = std::min(n, 8 - extra);
    int w = nd + extra;
    std::string lab = fixed(fmt("(F" + std::to_string(w) + "." + std::to_string(nd) + ")", t), 8);
    glstyle(1, 0, 1);
    if (ax.isx) gltext(c - 0.35f, -0.35f, 0.18f, 0.0f, lab);
    else gltext(-0.1f, c - 0.55f, 0.18f, 90.0f, lab);
  }
}

}  // namespace

void lablplt(std::span<const std::string> title, std::string_view xlab, std::string_view ylab) {
  // Title lines beyond those given print blank; every line is cut or padded to 66.
  auto line = [&](std::size_t i) { return fixed(i < title.size() ? std::string_view(title[i]) : "", 66); };
  gplstup(-1.0f, 13.0f, -1.7f, 8.3f);
  glstyle(1, 1, 1);
  gltext(-0.7f, 8.0f, 0.18f, 0.0f, line(0));
  glstyle(1, 1, 1);
  gltext(-0.7f, 7.6f, 0.18f, 0.0f, line(1));
  glstyle(1, 0, 1);
  gltext(-0.7f, -1.5f, 0.1f, 0.0f, line(2));
  pltarea(0.0f, 12.5f, 0.0f, 7.5f);
  gmova2(0.0f, 0.0f);
  glstyle(1, 0, 1);
  glina2(12.5f, 0.0f);
  glina2(12.5f, 7.5f);
  glina2(0.0f, 7.5f);
  glina2(0.0f, 0.0f);
  psflush();
  gltext(0.0f, -0.75f, 0.18f, 0.0f, fixed(xlab, 25));
  glstyle(1, 0, 1);
  gltext(-0.5f, 0.0f, 0.18f, 90.0f, fixed(ylab, 25));
  glstyle(1, 0, 1);
}

// The limits go into PLIMITS first, and drawaxis widens them there in place; cnvcurs later
// converts cursor positions with them.
void xyaxes(float xmin, float xmax, float ymin, float ymax) {
  PLIMITS.PLXMIN = xmin;
  PLIMITS.PLXMAX = xmax;
  widen(PLIMITS.PLXMIN, PLIMITS.PLXMAX);
  PLIMITS.PLYMIN = ymin;
  PLIMITS.PLYMAX = ymax;
  widen(PLIMITS.PLYMIN, PLIMITS.PLYMAX);
  drawaxis(XAXIS, PLIMITS.PLXMIN, PLIMITS.PLXMAX);
  drawaxis(YAXIS, PLIMITS.PLYMIN, PLIMITS.PLYMAX);
}

void plotscal(float tmin0, float tmax0, std::string& scltyp, float& tmin, float& tmax, float ymin0, float ymax0,
              float& yminn, float& ymaxn) {
  fassign(scltyp, " ");
  for (;;) {
    std::string ans = fmt("(1P,E12.5)", tmin);
    redtrmc("Give X-min and X-max for next plot| (default plot=\"0 0\" & <CR> for no plot)", 0, ans);
    // An empty answer returns with TMAX = TMIN and SCLTYP still blank, which the caller takes as
    // no further plot.
    if (lentrim(ans) == 0) {
      tmax = tmin;
      return;
    }
    // "/" keeps the current x limits and goes straight to the scaling question.
    if (ans[0] == '/') {
      fassign(scltyp, "?");
      break;
    }
    // Only the answer's first word is read as X-min; X-max is then asked on its own.
    std::size_t b = ans.find(' ');
    int nch = b == std::string::npos ? static_cast<int>(ans.size()) : static_cast<int>(b);
    int pos = 1, ierr = 0;
    float v = sgflot(ans, pos, nch, 0, tmin, ierr);
    if (ierr != 0) {
      writeline(6, " *** Uninterpretable string " + ans + " - ERROR - ***");
      continue;
    }
    tmin = v;
    redtrmr("Give X-max for new plot", 1, tmax);
    if (tmin == 0 && tmax == 0) {
      tmin = tmin0;
      tmax = tmax0;
      fassign(scltyp, "?");
      break;
    }
    if (tmin < tmax) {
      fassign(scltyp, "?");
      break;
    }
    writeline(6, " TMIN must be smaller than TMAX. Try again");
  }
  int flag = 1;
  // "A" and "S" return at once. "R" asks for y limits, offered from YMIN0 and YMAX0, until YMIN <
  // YMAX. Any other answer prints the help and asks again.
  while (!scltyp.empty() && scltyp[0] == '?') {
    redtrmc("Type of scaling desired (<?>,A,R,S)", flag, scltyp);
    upcase(scltyp);
    if (feq(scltyp, "A") || feq(scltyp, "S")) return;
    if (feq(scltyp, "R")) {
      yminn = ymin0;
      ymaxn = ymax0;
      int rflag = 1;
      for (;;) {
        redtrmr("Enter new YMIN and YMAX", rflag, yminn);
        redtrmr("Enter new YMAX", 1, ymaxn);
        if (yminn < ymaxn) return;
        writeline(6, " YMIN must be less than YMAX, try again");
        rflag = 0;
      }
    }
    writeline(6, " A = automatic, R = revise, S = same Y-axis scaling");
    fassign(scltyp, "?");
    flag = 0;
  }
}

}  // namespace kvel
