// Drawing primitives: each draws on the screen (when the device is open) and writes its
// hardcopy commands into PLOTFL.TMP while the plot's hardcopy output is active.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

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

// A text as the screen draws it, in runs of characters at one level (0 the baseline, above
// it superscripts, below it subscripts) and of one font. The escapes of the screen's text
// routine: "\u" raises what follows by one level, "\d" lowers it, "\g" and a letter is that
// Greek letter, "\\" a backslash. Any other backslash stands for itself.
struct TextRun {
  std::string text;
  int level = 0;
  bool greek = false;  // letters of the Symbol font, each the Greek letter of GREEK below
};

// The screen's Greek letters, by the Latin letter that follows "\g": the letter of the
// Symbol font that draws it, and its name. Capitals give capitals.
struct Greek {
  char latin, symbol;
  const char* name;
};
constexpr Greek GREEK[] = {
    {'A', 'A', "alpha"},     {'B', 'B', "beta"},      {'G', 'G', "gamma"},     {'D', 'D', "delta"},
    {'E', 'E', "epsilon"},   {'Z', 'Z', "zeta"},      {'Y', 'H', "eta"},       {'H', 'Q', "theta"},
    {'I', 'I', "iota"},      {'K', 'K', "kappa"},     {'L', 'L', "lambda"},    {'M', 'M', "mu"},
    {'N', 'N', "nu"},        {'C', 'X', "xi"},        {'O', 'O', "omicron"},   {'P', 'P', "pi"},
    {'R', 'R', "rho"},       {'S', 'S', "sigma"},     {'T', 'T', "tau"},       {'U', 'U', "upsilon"},
    {'F', 'F', "phi"},       {'X', 'C', "chi"},       {'Q', 'Y', "psi"},       {'W', 'W', "omega"},
};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const Greek* greekof(char c) {
  const char up = upper(c);
  for (const auto& g : GREEK)
    if (g.latin == up) return &g;
  return nullptr;
}

std::vector<TextRun> textruns(std::string_view s) {
  std::vector<TextRun> runs;
  int level = 0;
  auto put = [&](char c, bool greek) {
    if (runs.empty() || runs.back().level != level || runs.back().greek != greek) runs.push_back({"", level, greek});
    runs.back().text += c;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    if (c != '\\' || next == '\0') {
      put(c, false);
    } else if (next == 'u' || next == 'U' || next == 'd' || next == 'D') {
      level += next == 'u' || next == 'U' ? 1 : -1;
      ++i;
    } else if (next == '\\') {
      put('\\', false);
      ++i;
    } else if ((next == 'g' || next == 'G') && i + 2 < s.size() && greekof(s[i + 2]) != nullptr) {
      put(s[i + 2], true);
      i += 2;
    } else {
      put(c, false);
    }
  }
  return runs;
}

// The PostScript of a text at the current point, Courier of SIZE being the font set: each run
// in its font and size, raised or lowered to its level.
void pstext(std::string_view text, int size) {
  const std::vector<TextRun> runs = textruns(text);
  if (runs.empty()) hcline("() s");
  // A superscript or subscript is 0.6 times the size of the text it is raised or lowered
  // from, by half that text's size.
  auto sizeat = [size](int level) {
    float f = static_cast<float>(size);
    for (int k = 0; k < std::abs(level); ++k) f *= 0.6f;
    return std::max(itrunc(f), 1);
  };
  auto rise = [&](int level) {
    float y = 0;
    for (int k = 0; k < std::abs(level); ++k) y += 0.5f * static_cast<float>(sizeat(k));
    return level < 0 ? -y : y;
  };
  int level = 0;
  bool greek = false;
  for (const auto& r : runs) {
    if (r.level != level) hcline(fmt("(A,I5,A)", "0", inint(rise(r.level) - rise(level)), " rmoveto"));
    if (r.level != level || r.greek != greek) {
      if (r.greek) hcline(fmt("(A,I4,A)", "/Symbol findfont", sizeat(r.level), " sf"));
      else hcline(fmt("(A,I4,A)", "Cf", sizeat(r.level), " sf"));
    }
    std::string t = r.text;
    if (r.greek)
      for (char& c : t) c = c >= 'a' && c <= 'z' ? lower(greekof(c)->symbol) : greekof(c)->symbol;
    hcline(fmt("(3A)", "(", psstring(t), ") s"));
    level = r.level;
    greek = r.greek;
  }
}

// The text of an HP-GL label: plain characters in place of the screen's escapes, "^" before a
// superscript and "_" before a subscript (each without the blanks that begin it) and the
// names of Greek letters.
std::string hpgltext(std::string_view text) {
  std::string t;
  int level = 0;
  bool mark = false;  // a "^" or "_" was just written
  for (const auto& r : textruns(text)) {
    if (r.level > level && r.level > 0) {
      t += '^';
      mark = true;
    } else if (r.level < level && r.level < 0) {
      t += '_';
      mark = true;
    }
    level = r.level;
    for (char c : r.text) {
      if (mark && c == ' ') continue;
      mark = false;
      if (!r.greek) {
        t += c;
        continue;
      }
      std::string name = greekof(c)->name;
      if (c >= 'A' && c <= 'Z') name[0] = upper(name[0]);
      t += name;
    }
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
    hcline(fmt("(3A)", "LB", hpgllabel(hpgltext(text)), "\x03"));
  } else {
    std::string_view t = text.substr(0, std::min<std::size_t>(text.size(), 128));
    int rot = inint(angle);
    const int cf = itrunc(size * 5530.0f / HLIMITS.HXRNG);
    hcline(fmt("(A,I4,A)", "Cf", cf, " sf"));
    if (rot != 0) {
      hcline("gct");
      hcline(fmt("(I4,A)", rot, " r"));
    }
    pstext(t, cf);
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
