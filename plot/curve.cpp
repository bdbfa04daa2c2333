// The general curve plot with its range dialogue and cursor readout.
#include "plot/curve.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "plot/axes.hpp"
#include "plot/pgplot_adapter.hpp"
#include "plot/plot.hpp"
#include "plot/plotstate.hpp"
#include "runtime/format.hpp"
#include "runtime/text.hpp"
#include "store/answers.hpp"

namespace kvel {
namespace {

// Work buffers: one curve at a time.
struct CurveBuffers {
  std::array<float, MAXCURVE> x;
  std::array<float, MAXCURVE> y;
  std::array<int, MAXCURVE> col;
  std::array<float, MAXCURVE> ex;
  std::array<float, MAXCURVE> ey;
};
CurveBuffers BUF;

float at(std::span<const float> v, int i) { return i >= 0 && static_cast<std::size_t>(i) < v.size() ? v[i] : 0.0f; }
int at(std::span<const int> v, int i) { return i >= 0 && static_cast<std::size_t>(i) < v.size() ? v[i] : 0; }

// The readout value: exponent form outside 0.1 to 100000 in magnitude.
std::string readout(float v) {
  float a = std::fabs(v);
  return a > 100000.0f || a < 0.1f ? fmt("(1PE11.4)", v) : fmt("(F11.4)", v);
}

// First and last index (0-based) of the points of V(0..n-1) to plot between LO and HI; LAST
// is left alone when no point lies on the near side of the far limit.
void pointrange(std::span<const float> v, int n, bool decreasing, float lo, float hi, int& first, int& last) {
  first = 0;
  int below = -1, within = -1;
  for (int i = 0; i < n; ++i) {
    if (decreasing) {
      if (v[i] > hi) below = i;
      if (v[i] >= lo) within = i;
    } else {
      if (v[i] < lo) below = i;
      if (v[i] <= hi) within = i;
    }
  }
  if (below >= 0) first = decreasing ? std::min(below + 1, n - 1) : std::max(below - 1, 0);
  if (within >= 0) last = within;
}

// Adds a point to the buffers; a full buffer keeps replacing its last point.
int addpoint(int j, int m, float x, float y, int col, float ex, float ey) {
  int k = j < m ? j : m - 1;
  BUF.x[k] = x;
  BUF.y[k] = y;
  BUF.col[k] = col;
  BUF.ex[k] = ex;
  BUF.ey[k] = ey;
  return k + 1;
}

bool reached(float v, float threshold, bool decreasing) { return decreasing ? v <= threshold : v >= threshold; }
float farther(float a, float b, bool decreasing) { return decreasing ? std::min(a, b) : std::max(a, b); }

std::span<const float> bx(int n) { return std::span<const float>(BUF.x.data(), n); }
std::span<const float> by(int n) { return std::span<const float>(BUF.y.data(), n); }

}  // namespace

void gdcursr(float& x, float& y, std::string& key) {
  if (!onscreen()) {
    x = 0;
    y = 0;
    fassign(key, "X");
    return;
  }
  char ch = 0;
  float cx = PLOTSAVED.curx, cy = PLOTSAVED.cury;
  // A cursor that cannot be read ends the readout.
  if (pgcurs(cx, cy, ch) != 1) ch = 'X';
  PLOTSAVED.curx = cx;
  PLOTSAVED.cury = cy;
  if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  if (ch == 'A') ch = 'W';
  else if (ch == 'D') ch = 'H';
  x = cx;
  y = cy;
  fassign(key, std::string(1, ch));
}

void cnvcurs(float px, float py, float& x, float& y) {
  x = PLIMITS.PLXMIN + (PLIMITS.PLXMAX - PLIMITS.PLXMIN) * (px - PLIMITS.PLXORG) / PLIMITS.PLXLEN;
  y = PLIMITS.PLYMIN + (PLIMITS.PLYMAX - PLIMITS.PLYMIN) * (py - PLIMITS.PLYORG) / PLIMITS.PLYLEN;
}

void plothst(int npts, std::span<const float> x, std::span<const float> y, float tmin, float tmax, int ncalc,
             std::span<const float> xc, std::span<const float> yc, int iflags, std::span<const std::string> title,
             std::string_view xlab, std::string_view ylab, int iphflg, std::span<const int> iptflg, int large) {
  PlotSaved& S = PLOTSAVED;
  npts = static_cast<int>(std::min<long long>({npts, static_cast<long long>(x.size()), static_cast<long long>(y.size())}));
  if (npts < 1) return;
  const int m = large != 0 ? MAXCURVE : 5000;
  const bool sigma = (iflags & 16) || (iflags & 32);
  // Calculated points, as many as both of their arrays hold.
  int nc = static_cast<int>(std::min<long long>(
      {static_cast<long long>(std::abs(ncalc)), static_cast<long long>(xc.size()), static_cast<long long>(yc.size())}));
  const bool diff = ncalc < 0;
  int np = 0;
  for (int p = 1; p <= 9; ++p)
    if (iphflg & (1 << (p + 1))) np = p;

  S.xmin = tmin;
  S.xmax = tmax;
  std::string scltyp = "A";
  float yminn = S.ymin, ymaxn = S.ymax;
  if (iflags & 2) {
    plotscal(tmin, tmax, scltyp, S.xmin, S.xmax, S.ymin, S.ymax, yminn, ymaxn);
    if (feq(scltyp, " ")) return;
    if (feq(scltyp, "S")) fassign(scltyp, "A");
  }
  S.scltyp = scltyp;

  for (;;) {
    // Point range.
    const bool dec = x[npts - 1] < x[0];
    if (S.xmax <= S.xmin) {
      S.xmin = dec ? x[npts - 1] : x[0];
      S.xmax = dec ? x[0] : x[npts - 1];
    }
    int l = 0, u = npts - 1;
    pointrange(x, npts, dec, S.xmin, S.xmax, l, u);
    // The calculated points are examined only up to index NPTS.
    int lc = 0, uc = nc - 1;
    if (!sigma && nc > 0) pointrange(xc, std::min(npts, nc), dec, S.xmin, S.xmax, lc, uc);

    // Y limits.
    float ymin, ymax;
    if (feq(S.scltyp, "S")) {
      ymin = S.pymin;
      ymax = S.pymax;
      S.ymark = S.pymark;
      S.yzero = S.pyzero;
    } else {
      if (feq(S.scltyp, "R")) {
        ymin = yminn;
        ymax = ymaxn;
        if (ymax <= ymin) ymax = ymin + 1;
        if (iphflg != 0) {
          redtrmr("Enter location and spacing for reflection markers", 0, S.ymark);
          redtrmr("Enter spacing for reflection markers", 1, S.dymark);
        }
        if (diff) redtrmr("Enter location for difference curve", 0, S.yzero);
      } else {
        ymin = ymax = y[l];
        float dmin = 0, dmax = 0;
        for (int i = l; i <= u; ++i) {
          ymin = std::min(ymin, y[i]);
          ymax = std::max(ymax, y[i]);
          if (i < nc && !sigma && yc[i] > 0) {
            ymin = std::min(ymin, yc[i]);
            ymax = std::max(ymax, yc[i]);
            if (diff) {
              float d = y[i] - yc[i];
              if (dmin == 0 && dmax == 0) {
                dmin = dmax = d;
              } else {
                dmin = std::min(dmin, d);
                dmax = std::max(dmax, d);
              }
            }
          }
        }
        float dy = (ymax - ymin) / 40.0f;
        S.dymark = dy;
        if (iphflg != 0) {
          S.ymark = ymin - static_cast<float>(np) * dy;
          ymin = S.ymark - dy;
        }
        if (diff) {
          S.yzero = ymin - dmax;
          ymin = S.yzero + dmin - 2.0f * dy;
        }
        if (ymax <= ymin) ymax = ymin + 1;
      }
      S.pymin = ymin;
      S.pymax = ymax;
      S.pymark = S.ymark;
      S.pyzero = S.yzero;
    }
    S.ymin = ymin;
    S.ymax = ymax;

    bgnplot();
    lablplt(title, xlab, ylab);
    xyaxes(S.xmin, S.xmax, ymin, ymax);

    // Observed curve, thinned to at most m points.
    {
      float s = (x[u] - x[l]) / static_cast<float>(m - 1);
      float thr = x[l];
      int j = 0;
      for (int i = l; i <= u; ++i) {
        if (!reached(x[i], thr, dec)) continue;
        int col = (at(iptflg, i) & 32768) ? 3 : 2;
        float ex = (iflags & 16) ? 2.0f * at(xc, i) : 0.0f;
        float ey = (iflags & 32) ? 2.0f * at(yc, i) : 0.0f;
        j = addpoint(j, m, x[i], y[i], col, ex, ey);
        thr = farther(x[i], x[l] + static_cast<float>(j) * s, dec);
      }
      setmrk((iflags & 4) ? 2 : 0, 0.1f);
      int step = (iflags & 1) ? 0 : -1;
      if (j > 0) {
        glstyle(1, 0, 2);
        if (sigma)
          gecurve(bx(j), by(j), std::span<const float>(BUF.ex.data(), j), std::span<const float>(BUF.ey.data(), j), j,
                  step);
        else
          gccurve(bx(j), by(j), std::span<const int>(BUF.col.data(), j), j, step);
      }
    }

    // Calculated curve and the difference curve with its zero line.
    if (nc > 0 && !sigma) {
      float s = (xc[uc] - xc[lc]) / static_cast<float>(m - 1);
      float thr = xc[lc];
      int j = 0;
      for (int i = lc; i <= uc; ++i) {
        if (!reached(xc[i], thr, dec)) continue;
        j = addpoint(j, m, xc[i], yc[i], 4, 0, 0);
        thr = farther(xc[i], xc[lc] + static_cast<float>(j) * s, dec);
      }
      if (j > 0) {
        glstyle(1, 0, 4);
        gcurve(bx(j), by(j), j, (iflags & 1) ? -1 : 0);
      }
      if (diff) {
        thr = xc[lc];
        j = 0;
        for (int i = lc; i <= uc && i < npts; ++i) {
          if (!reached(xc[i], thr, dec)) continue;
          float yd = (iphflg != 0 && (at(iptflg, i) & 2)) ? S.yzero : y[i] - yc[i] + S.yzero;
          j = addpoint(j, m, xc[i], yd, 6, 0, 0);
          thr = farther(xc[i], thr + s, dec);
        }
        if (j > 0) {
          glstyle(1, 0, 6);
          gcurve(bx(j), by(j), j, 0);
          const std::array<float, 2> zx{BUF.x[0], BUF.x[j - 1]};
          const std::array<float, 2> zy{S.yzero, S.yzero};
          glstyle(5, 0, 1);
          gcurve(zx, zy, 2, 0);
        }
      }
    }

    // Reflection markers, one row a phase.
    if (iphflg != 0) {
      float dx = (x[u] - x[l]) / static_cast<float>(m - 1);
      for (int p = 1; p <= 9; ++p) {
        int bit = 1 << (p + 1);
        if (!(iphflg & bit)) continue;
        int j = 0;
        float xlast = 0;
        for (int i = l; i <= u; ++i) {
          if (!(at(iptflg, i) & bit)) continue;
          if (j > 0 && std::fabs(x[i] - xlast) < dx) continue;
          j = addpoint(j, m, x[i], S.ymark + static_cast<float>(p - 1) * S.dymark, p, 0, 0);
          xlast = x[i];
        }
        if (j > 0) {
          glstyle(1, 0, p);
          setmrk(1, 0.1f);
          gcurve(bx(j), by(j), j, -1);
        }
      }
    }

    // Cursor readout.
    if (iflags & 8) {
      glstyle(1, 0, 1);
      grhcoff();
      gltext(-0.5f, -1.0f, 0.15f, 0.0f, "Mouse (keyboard): Left(H) - Height, Right(W) - Location Both(X) - exit");
      grhcon();
      std::string key = " ";
      for (;;) {
        float px = 0, py = 0;
        gdcursr(px, py, key);
        if (key == "X") break;
        if (key != "W" && key != "H") continue;
        float tx = 0, ty = 0;
        cnvcurs(px, py, tx, ty);
        if (key == "W") {
          if (py <= 6.0f) gltext(px + 0.075f, py, 0.13f, 90.0f, readout(tx));
          else gltext(px + 0.075f, py - 2.0f, 0.13f, 90.0f, readout(tx));
        } else {
          if (px <= 10.0f) gltext(px, py - 0.075f, 0.13f, 0.0f, readout(ty));
          else gltext(px - 2.0f, py - 0.075f, 0.13f, 0.0f, readout(ty));
        }
        setmrk(2, 0.2f);
        gmrker(px, py);
      }
    }

    endplot();
    plotscal(tmin, tmax, scltyp, S.xmin, S.xmax, ymin, ymax, yminn, ymaxn);
    if (feq(scltyp, " ")) return;
    S.scltyp = scltyp;
  }
}

}  // namespace kvel
