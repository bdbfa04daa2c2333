// Drawing primitives: each draws on the screen (when the device is open) and writes its
// hardcopy commands into PLOTFL.TMP while the plot's hardcopy output is active.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "plot/pgplot_adapter.hpp"
#include "plot/plot.hpp"
#include "plot/plotstate.hpp"
#include "runtime/degrees.hpp"
#include "runtime/format.hpp"
#include "runtime/text.hpp"

namespace kvel {
namespace {

bool hpgl() { return HRDFILE.HRDTYP[0] == 'A'; }
bool colourps() { return HRDFILE.HRDTYP[0] == 'D' || HRDFILE.HRDTYP[0] == 'E'; }

struct Colour {
  int index;
  float r, g, b;
};
constexpr Colour COLOURS[7] = {
    {1, 0.0f, 0.0f, 0.0f}, {2, 1.0f, 0.0f, 0.0f}, {4, 0.0f, 0.0f, 1.0f}, {3, 0.0f, 1.0f, 0.0f},
    {7, 0.8f, 0.4f, 0.0f}, {6, 0.8f, 0.0f, 0.8f}, {5, 0.0f, 0.8f, 0.8f},
};
constexpr const char* HPGLSTYLE[5] = {"LT", "LT1,0.5,1", "LA1,1;LT2,2,1", "LA1,1;LT3,4,1", "LA1,1;LT4,4,1"};
constexpr const char* PSSTYLE[5] = {"[] 0 sd", "[8 8] 0 sd", "[32 8] 16 sd", "[16 8] 8 sd", "[32 8 8 8] 16 sd"};

// Number 1.. taken cyclically over n entries; numbers below 1 count as 1.
int cyclic(int v, int n) { return v < 1 ? 1 : (v - 1) % n + 1; }

// Text inside a PostScript string: "\", "(" and ")" escaped, control and 8-bit characters
// as octal escapes, so that no text can end the string early.
std::string psstring(std::string_view s) {
  std::string t;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '(' || c == ')') {
      t += '\\';
      t += c;
    } else if (u < 32 || u >= 127) {
      t += '\\';
      t += static_cast<char>('0' + (u >> 6));
      t += static_cast<char>('0' + ((u >> 3) & 7));
      t += static_cast<char>('0' + (u & 7));
    } else {
      t += c;
    }
  }
  return t;
}

// Text of an HP-GL label: control characters (the terminator ETX among them) become blanks.
std::string hpgllabel(std::string_view s) {
  std::string t(s);
  for (char& c : t) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) c = ' ';
  }
  return t;
}

// Data to page coordinates; values outside the data limits lie on the edge of the area.
float pagex(float x) {
  float dx = PLIMITS.PLXMAX - PLIMITS.PLXMIN;
  if (dx == 0) return PLIMITS.PLXORG;
  return PLIMITS.PLXORG + PLIMITS.PLXLEN * std::min(std::max(x - PLIMITS.PLXMIN, 0.0f), dx) / dx;
}
float pagey(float y) {
  float dy = PLIMITS.PLYMAX - PLIMITS.PLYMIN;
  if (dy == 0) return PLIMITS.PLYORG;
  return PLIMITS.PLYORG + PLIMITS.PLYLEN * std::min(std::max(y - PLIMITS.PLYMIN, 0.0f), dy) / dy;
}

// Points used by the curve routines: 1, then 2, 2 + k, 2 + 2k, ... up to n (0-based here).
template <class F>
void curvepoints(int n, int step, F each) {
  int k = step == 0 ? 1 : std::abs(step);
  if (n < 1) return;
  each(0, true);
  for (int i = 1; i < n; i += k) each(i, false);
}

int curvecount(int n, std::size_t a, std::size_t b) {
  return std::min<long long>({static_cast<long long>(n), static_cast<long long>(a), static_cast<long long>(b)});
}

}  // namespace

void gplstup(float xmin, float xmax, float ymin, float ymax) {
  PLIMITS.PLXMIN = xmin;
  PLIMITS.PLXMAX = xmax;
  PLIMITS.PLYMIN = ymin;
  PLIMITS.PLYMAX = ymax;
  PLIMITS.PLXLEN = xmax - xmin;
  PLIMITS.PLYLEN = ymax - ymin;
  if (onscreen()) {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    pgqvsz(1, x1, x2, y1, y2);
    pgvsiz(x1, x2, y1, y2);
    pgwnad(xmin, xmax, ymin, ymax);
  }
  if (hcform()) {
    HLIMITS.HXMIN = xmin;
    HLIMITS.HYMIN = ymin;
    HLIMITS.HXRNG = xmax - xmin;
    HLIMITS.HYRNG = ymax - ymin;
  }
}

void pltarea(float x0, float x1, float y0, float y1) {
  PLIMITS.PLXORG = x0;
  PLIMITS.PLXLEN = x1 - x0;
  PLIMITS.PLYORG = y0;
  PLIMITS.PLYLEN = y1 - y0;
}

void gmova2(float x, float y) {
  if (onscreen()) pgmove(x, y);
  if (hcactive()) {
    if (hpgl()) hcline(fmt("(' PU',I5,',',I5,';')", hcx(x), hcy(y)));
    else hcline(fmt("('n ',2I5,' m')", hcx(x), hcy(y)));
  }
}

void glina2(float x, float y) {
  if (onscreen()) pgdraw(x, y);
  if (hcactive()) {
    if (hpgl()) hcline(fmt("(' PD',I5,',',I5,';')", hcx(x), hcy(y)));
    else hcline(fmt("(2I5,' l')", hcx(x), hcy(y)));
  }
}

void psflush() {
  if (hcactive() && !hpgl()) hcline("st");
}

void glstyle(int style, int bold, int colour) {
  int c = cyclic(colour, 7);
  int s = cyclic(style, 5);
  int b = bold == 0 ? 0 : 1;
  const Colour& col = COLOURS[c - 1];
  if (onscreen()) {
    pgsls(s);
    pgsci(col.index);
    pgslw(b ? 4 : 2);
  }
  if (hcactive()) {
    if (c != PLOTSAVED.hcolour) {
      if (colourps()) hcline(fmt("(3F4.1,A)", col.r, col.g, col.b, " srgb"));
      PLOTSAVED.hcolour = c;
    }
    if (b != PLOTSAVED.hbold) {
      if (hpgl()) hcline(b ? "WU1;PW0.50,1" : "WU1;PW0.25,1");
      else hcline(fmt("(I1,A)", b ? 6 : 3, " slw"));
      PLOTSAVED.hbold = b;
    }
    if (s != PLOTSAVED.hstyle) {
      hcline(hpgl() ? HPGLSTYLE[s - 1] : PSSTYLE[s - 1]);
      PLOTSAVED.hstyle = s;
    }
  }
}

void gltext(float x, float y, float size, float angle, std::string_view text) {
  if (onscreen()) {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    pgqwin(x1, x2, y1, y2);
    pgslw(1);
    pgscf(2);
    pgsch(y2 != y1 ? size * 72.0f / (y2 - y1) : 1.0f);
    pgptxt(x, y, angle, 0.0f, text);
  }
  gmova2(x, y);
  if (!hcactive()) return;
  if (hpgl()) {
    float w = size * 17.0f / HLIMITS.HXRNG;
    hcline(fmt("(A,2F8.5)", "DI", cosd(angle), sind(angle)));
    hcline(fmt("(A,2F8.5)", "SI", w, 1.48f * w));
    hcline(fmt("(3A)", "LB", hpgllabel(text), "\x03"));
  } else {
    std::string_view t = text.substr(0, std::min<std::size_t>(text.size(), 128));
    int rot = inint(angle);
    hcline(fmt("(A,I4,A)", "Cf", itrunc(size * 5530.0f / HLIMITS.HXRNG), " sf"));
    if (rot != 0) {
      hcline("gct");
      hcline(fmt("(I4,A)", rot, " r"));
    }
    hcline(fmt("(3A)", "(", psstring(t), ") s"));
    if (rot != 0) hcline("gr");
  }
}

void setmrk(int type, float size) {
  MARKER.MRKTYP = type >= 0 && type <= 5 ? type : 0;
  MARKER.MRKSIZ = size >= 0 ? size : 0.01f;
}

void gmrker(float x, float y) {
  float h = MARKER.MRKSIZ / 2;
  auto path = [](std::initializer_list<std::pair<float, float>> pts) {
    bool first = true;
    for (auto [px, py] : pts) {
      if (first) gmova2(px, py);
      else glina2(px, py);
      first = false;
    }
  };
  switch (MARKER.MRKTYP) {
    case 1:
      path({{x, y - h}, {x, y + h}});
      break;
    case 2:
      path({{x, y - h}, {x, y + h}});
      psflush();
      path({{x - h, y}, {x + h, y}});
      break;
    case 3:
      path({{x - h, y - h}, {x + h, y + h}});
      psflush();
      path({{x + h, y - h}, {x - h, y + h}});
      break;
    case 4:
      path({{x - h, y - h}, {x + h, y - h}, {x + h, y + h}, {x - h, y + h}, {x - h, y - h}});
      break;
    case 5:
      path({{x - h, y}, {x, y - h}, {x + h, y}, {x, y + h}, {x - h, y}});
      break;
    default:
      gmova2(x, y);
      if (onscreen()) pgpt1(x, y, 1);
      if (hcactive()) hcline(hpgl() ? "PD;PU;" : " 1 1 rlineto");
      break;
  }
  psflush();
  gmova2(x, y);
}

void gemrker(float x, float y, float ex, float ey) {
  float ly = std::max(MARKER.MRKSIZ, ey);
  float lx = std::max(MARKER.MRKSIZ, ex);
  gmova2(x, y - ly / 2);
  glina2(x, y + ly / 2);
  psflush();
  gmova2(x - lx / 2, y);
  glina2(x + lx / 2, y);
  psflush();
  gmova2(x, y);
}

void gcurve(std::span<const float> x, std::span<const float> y, int n, int step) {
  n = curvecount(n, x.size(), y.size());
  curvepoints(n, step, [&](int i, bool first) {
    float px = pagex(x[i]), py = pagey(y[i]);
    if (step < 0) gmrker(px, py);
    else if (first) gmova2(px, py);
    else glina2(px, py);
  });
  if (step == 0 && n >= 1) psflush();
}

void gccurve(std::span<const float> x, std::span<const float> y, std::span<const int> icol, int n, int step) {
  n = curvecount(n, x.size(), y.size());
  if (step < 0) n = curvecount(n, icol.size(), icol.size());
  curvepoints(n, step, [&](int i, bool first) {
    float px = pagex(x[i]), py = pagey(y[i]);
    if (step < 0) {
      glstyle(1, 0, icol[i]);
      gmrker(px, py);
    } else if (first) {
      gmova2(px, py);
    } else {
      glina2(px, py);
    }
  });
  if (step == 0 && n >= 1) psflush();
}

void gecurve(std::span<const float> x, std::span<const float> y, std::span<const float> ex,
             std::span<const float> ey, int n, int step) {
  n = curvecount(curvecount(n, x.size(), y.size()), ex.size(), ey.size());
  float dx = PLIMITS.PLXMAX - PLIMITS.PLXMIN;
  float dy = PLIMITS.PLYMAX - PLIMITS.PLYMIN;
  curvepoints(n, step, [&](int i, bool first) {
    float px = pagex(x[i]), py = pagey(y[i]);
    float lx = dx != 0 ? ex[i] * PLIMITS.PLXLEN / dx : 0.0f;
    float ly = dy != 0 ? ey[i] * PLIMITS.PLYLEN / dy : 0.0f;
    if (step >= 0) {
      if (first) {
        gmova2(px, py);
      } else {
        // The joining segment is stroked before the cross starts a new path.
        glina2(px, py);
        psflush();
      }
    }
    gemrker(px, py, lx, ly);
  });
  if (step == 0 && n >= 1) psflush();
}

}  // namespace kvel
