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

float at(std::span<const float> v, int i) { return i >= 0 && i < std::ssize(v) ? v[i] : 0.0f; }
int at(std::span<const int> v, int i) { return i >= 0 && i < std::ssize(v) ? v[i] : 0; }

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

// What one plothst call plots: the observed and calculated points with their counts, the
// flags, and the limits of the work buffers.
struct Curves {
  std::span<const float> x, y, xc, yc;
  std::span<const int> iptflg;
  int npts = 0;     // observed points, as many as both of their arrays hold
  int nc = 0;       // calculated points, likewise
  bool diff = false;   // the difference curve is wanted
  bool sigma = false;  // XC and YC hold sigmas, not calculated points
  int iflags = 0;
  int iphflg = 0;
  int np = 0;  // the highest phase whose markers are selected
  int m = 0;   // points a curve at most
};

// The indices of the points inside the x limits, observed (l..u) and calculated (lc..uc).
struct Range {
  bool dec = false;  // x decreases along the points
  int l = 0, u = 0, lc = 0, uc = 0;
};

// Point range: with no x limits set, the whole range of the observed points.
Range pointranges(const Curves& c, PlotSaved& ps) {
  Range r;
  r.dec = c.x[c.npts - 1] < c.x[0];
  if (ps.xmax <= ps.xmin) {
    ps.xmin = r.dec ? c.x[c.npts - 1] : c.x[0];
    ps.xmax = r.dec ? c.x[0] : c.x[c.npts - 1];
  }
  r.u = c.npts - 1;
  pointrange(c.x, c.npts, r.dec, ps.xmin, ps.xmax, r.l, r.u);
  // The calculated points are examined only up to index NPTS.
  r.uc = c.nc - 1;
  if (!c.sigma && c.nc > 0) pointrange(c.xc, std::min(c.npts, c.nc), r.dec, ps.xmin, ps.xmax, r.lc, r.uc);
  return r;
}

// Y limits revised by the user ("R"): asks where the markers and the difference curve go.
void askedylimits(const Curves& c, float yminn, float ymaxn, PlotSaved& ps, float& ymin, float& ymax) {
  ymin = yminn;
  ymax = ymaxn;
  if (ymax <= ymin) ymax = ymin + 1;
  if (c.iphflg != 0) {
    redtrmr("Enter location and spacing for reflection markers", 0, ps.ymark);
    redtrmr("Enter spacing for reflection markers", 1, ps.dymark);
  }
  if (c.diff) redtrmr("Enter location for difference curve", 0, ps.yzero);
}

// Y limits from the points in range, with room below for the marker rows and the
// difference curve.
void autoylimits(const Curves& c, const Range& r, PlotSaved& ps, float& ymin, float& ymax) {
  ymin = ymax = c.y[r.l];
  float dmin = 0, dmax = 0;
  for (int i = r.l; i <= r.u; ++i) {
    ymin = std::min(ymin, c.y[i]);
    ymax = std::max(ymax, c.y[i]);
    if (i < c.nc && !c.sigma && c.yc[i] > 0) {
      ymin = std::min(ymin, c.yc[i]);
      ymax = std::max(ymax, c.yc[i]);
      if (c.diff) {
        float d = c.y[i] - c.yc[i];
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
  ps.dymark = dy;
  if (c.iphflg != 0) {
    ps.ymark = ymin - static_cast<float>(c.np) * dy;
    ymin = ps.ymark - dy;
  }
  if (c.diff) {
    ps.yzero = ymin - dmax;
    ymin = ps.yzero + dmin - 2.0f * dy;
  }
  if (ymax <= ymin) ymax = ymin + 1;
}

// Y limits of the plot by scaling type: "S" those of the previous plot, "R" as revised,
// else from the data; the new ones are kept for a later "S".
void ylimits(const Curves& c, const Range& r, float yminn, float ymaxn, PlotSaved& ps) {
  float ymin, ymax;
  if (feq(ps.scltyp, "S")) {
    ymin = ps.pymin;
    ymax = ps.pymax;
    ps.ymark = ps.pymark;
    ps.yzero = ps.pyzero;
  } else {
    if (feq(ps.scltyp, "R")) askedylimits(c, yminn, ymaxn, ps, ymin, ymax);
    else autoylimits(c, r, ps, ymin, ymax);
    ps.pymin = ymin;
    ps.pymax = ymax;
    ps.pymark = ps.ymark;
    ps.pyzero = ps.yzero;
  }
  ps.ymin = ymin;
  ps.ymax = ymax;
}

// Observed curve, thinned to at most m points; error bars when XC or YC hold sigmas.
void observedcurve(const Curves& c, const Range& r) {
  float s = (c.x[r.u] - c.x[r.l]) / static_cast<float>(c.m - 1);
  float thr = c.x[r.l];
  int j = 0;
  for (int i = r.l; i <= r.u; ++i) {
    if (!reached(c.x[i], thr, r.dec)) continue;
    int col = (at(c.iptflg, i) & 32768) ? 3 : 2;
    float ex = (c.iflags & 16) ? 2.0f * at(c.xc, i) : 0.0f;
    float ey = (c.iflags & 32) ? 2.0f * at(c.yc, i) : 0.0f;
    j = addpoint(j, c.m, c.x[i], c.y[i], col, ex, ey);
    thr = farther(c.x[i], c.x[r.l] + static_cast<float>(j) * s, r.dec);
  }
  setmrk((c.iflags & 4) ? 2 : 0, 0.1f);
  int step = (c.iflags & 1) ? 0 : -1;
  if (j > 0) {
    glstyle(1, 0, 2);
    if (c.sigma)
      gecurve(bx(j), by(j), std::span<const float>(BUF.ex.data(), j), std::span<const float>(BUF.ey.data(), j), j,
              step);
    else
      gccurve(bx(j), by(j), std::span<const int>(BUF.col.data(), j), j, step);
  }
}

// The spacing the calculated and difference curves are thinned to.
float calcspacing(const Curves& c, const Range& r) {
  return (c.xc[r.uc] - c.xc[r.lc]) / static_cast<float>(c.m - 1);
}

// Calculated curve, thinned to at most m points.
void calculatedcurve(const Curves& c, const Range& r) {
  const float s = calcspacing(c, r);
  float thr = c.xc[r.lc];
  int j = 0;
  for (int i = r.lc; i <= r.uc; ++i) {
    if (!reached(c.xc[i], thr, r.dec)) continue;
    j = addpoint(j, c.m, c.xc[i], c.yc[i], 4, 0, 0);
    thr = farther(c.xc[i], c.xc[r.lc] + static_cast<float>(j) * s, r.dec);
  }
  if (j > 0) {
    glstyle(1, 0, 4);
    gcurve(bx(j), by(j), j, (c.iflags & 1) ? -1 : 0);
  }
}

// Difference curve at YZERO with its zero line; points flagged as excluded lie on the line.
void differencecurve(const Curves& c, const Range& r, const PlotSaved& ps) {
  const float s = calcspacing(c, r);
  float thr = c.xc[r.lc];
  int j = 0;
  for (int i = r.lc; i <= r.uc && i < c.npts; ++i) {
    if (!reached(c.xc[i], thr, r.dec)) continue;
    float yd = (c.iphflg != 0 && (at(c.iptflg, i) & 2)) ? ps.yzero : c.y[i] - c.yc[i] + ps.yzero;
    j = addpoint(j, c.m, c.xc[i], yd, 6, 0, 0);
    thr = farther(c.xc[i], thr + s, r.dec);
  }
  if (j > 0) {
    glstyle(1, 0, 6);
    gcurve(bx(j), by(j), j, 0);
    const std::array<float, 2> zx{BUF.x[0], BUF.x[j - 1]};
    const std::array<float, 2> zy{ps.yzero, ps.yzero};
    glstyle(5, 0, 1);
    gcurve(zx, zy, 2, 0);
  }
}

// Reflection markers, one row a phase; markers closer than the thinning spacing are dropped.
void reflectionmarkers(const Curves& c, const Range& r, const PlotSaved& ps) {
  float dx = (c.x[r.u] - c.x[r.l]) / static_cast<float>(c.m - 1);
  for (int p = 1; p <= 9; ++p) {
    int bit = 1 << (p + 1);
    if (!(c.iphflg & bit)) continue;
    int j = 0;
    float xlast = 0;
    for (int i = r.l; i <= r.u; ++i) {
      if (!(at(c.iptflg, i) & bit)) continue;
      if (j > 0 && std::fabs(c.x[i] - xlast) < dx) continue;
      j = addpoint(j, c.m, c.x[i], ps.ymark + static_cast<float>(p - 1) * ps.dymark, p, 0, 0);
      xlast = c.x[i];
    }
    if (j > 0) {
      glstyle(1, 0, p);
      setmrk(1, 0.1f);
      gcurve(bx(j), by(j), j, -1);
    }
  }
}

// Cursor readout: the location or height under the cursor is written beside it until the
// user exits.
void cursorreadout() {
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

// The points of one call, each pair of arrays cut to the shorter of the two.
Curves curvesof(int npts, std::span<const float> x, std::span<const float> y, int ncalc, std::span<const float> xc,
                std::span<const float> yc, int iflags, int iphflg, std::span<const int> iptflg, int large) {
  int np = 0;
  for (int p = 1; p <= 9; ++p)
    if (iphflg & (1 << (p + 1))) np = p;
  return Curves{.x = x,
                .y = y,
                .xc = xc,
                .yc = yc,
                .iptflg = iptflg,
                .npts = static_cast<int>(std::min<long long>({npts, std::ssize(x), std::ssize(y)})),
                .nc = static_cast<int>(std::min<long long>({std::abs(ncalc), std::ssize(xc), std::ssize(yc)})),
                .diff = ncalc < 0,
                .sigma = (iflags & 16) || (iflags & 32),
                .iflags = iflags,
                .iphflg = iphflg,
                .np = np,
                .m = large != 0 ? MAXCURVE : 5000};
}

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
  const Curves c = curvesof(npts, x, y, ncalc, xc, yc, iflags, iphflg, iptflg, large);
  if (c.npts < 1) return;
  PlotSaved& ps = PLOTSAVED;
  ps.xmin = tmin;
  ps.xmax = tmax;
  std::string scltyp = "A";
  float yminn = ps.ymin, ymaxn = ps.ymax;
  if (iflags & 2) {
    plotscal(tmin, tmax, scltyp, ps.xmin, ps.xmax, ps.ymin, ps.ymax, yminn, ymaxn);
    if (feq(scltyp, " ")) return;
    if (feq(scltyp, "S")) fassign(scltyp, "A");
  }
  ps.scltyp = scltyp;

  for (;;) {
    const Range r = pointranges(c, ps);
    ylimits(c, r, yminn, ymaxn, ps);
    bgnplot();
    lablplt(title, xlab, ylab);
    xyaxes(ps.xmin, ps.xmax, ps.ymin, ps.ymax);
    observedcurve(c, r);
    if (c.nc > 0 && !c.sigma) {
      calculatedcurve(c, r);
      if (c.diff) differencecurve(c, r, ps);
    }
    if (iphflg != 0) reflectionmarkers(c, r, ps);
    if (iflags & 8) cursorreadout();
    endplot();
    plotscal(tmin, tmax, scltyp, ps.xmin, ps.xmax, ps.ymin, ps.ymax, yminn, ymaxn);
    if (feq(scltyp, " ")) return;
    ps.scltyp = scltyp;
  }
}

}  // namespace kvel
