#include "plot/pgplot_adapter.hpp"

#include <cpgplot.h>

#include <string>

#include "runtime/text.hpp"

namespace kvel {
namespace {

long ncalls = 0;
// Pen position in world coordinates: giza's cpgdraw draws only from a point set by cpgmove,
// so every line starts with a move to the pen.
float penx = 0, peny = 0;

void count() { ++ncalls; }

}  // namespace

long pgcalls() { return ncalls; }

int pgopen(std::string_view device) {
  count();
  std::string dev(trimmed(device));
  // giza has no persistent X window server: the persistent window is the ordinary window.
  std::string upper = dev;
  upcase(upper);
  if (upper == "/XSER") dev = "/XWIN";
  int id = cpgopen(dev.c_str());
  if (id <= 0) return id;
  // giza would prompt on standard input at a page change or close and eat typed-ahead answers.
  cpgask(0);
  // PGPLOT's standard colours for indices 2-7 (giza's own differ).
  static const float rgb[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}};
  for (int i = 0; i < 6; ++i) cpgscr(i + 2, rgb[i][0], rgb[i][1], rgb[i][2]);
  penx = peny = 0;
  return id;
}

void pgask(bool flag) {
  count();
  cpgask(flag ? 1 : 0);
}

void pgeras() {
  count();
  cpgeras();
}

void pgscr(int ci, float cr, float cg, float cb) {
  count();
  cpgscr(ci, cr, cg, cb);
}

void pgclos() {
  count();
  cpgclos();
}

// giza returns 0 for success where PGPLOT returns 1.
int pgband(int mode, int posn, float xref, float yref, float& x, float& y, char& ch) {
  count();
  ch = 0;
  int rc = cpgband(mode, posn, xref, yref, &x, &y, &ch);
  return rc == 0 ? 1 : 0;
}

int pgcurs(float& x, float& y, char& ch) {
  count();
  ch = 0;
  int rc = cpgcurs(&x, &y, &ch);
  return rc == 0 ? 1 : 0;
}

void pgmove(float x, float y) {
  count();
  cpgmove(x, y);
  penx = x;
  peny = y;
}

void pgdraw(float x, float y) {
  count();
  cpgmove(penx, peny);
  cpgdraw(x, y);
  penx = x;
  peny = y;
}

void pgpt1(float x, float y, int symbol) {
  count();
  cpgpt1(x, y, symbol);
}

void pgptxt(float x, float y, float angle, float fjust, std::string_view text) {
  count();
  std::string t(text);
  for (char& c : t)
    if (c == '\0') c = ' ';
  cpgptxt(x, y, angle, fjust, t.c_str());
}

void pgqwin(float& x1, float& x2, float& y1, float& y2) {
  count();
  cpgqwin(&x1, &x2, &y1, &y2);
}

void pgscf(int font) {
  count();
  cpgscf(font);
}

void pgsch(float size) {
  count();
  cpgsch(size);
}

void pgsci(int ci) {
  count();
  cpgsci(ci);
}

void pgsls(int ls) {
  count();
  cpgsls(ls);
}

void pgslw(int lw) {
  count();
  cpgslw(lw);
}

void pgqvsz(int units, float& x1, float& x2, float& y1, float& y2) {
  count();
  cpgqvsz(units, &x1, &x2, &y1, &y2);
}

void pgvsiz(float xleft, float xright, float ybot, float ytop) {
  count();
  cpgvsiz(xleft, xright, ybot, ytop);
}

void pgwnad(float x1, float x2, float y1, float y2) {
  count();
  cpgwnad(x1, x2, y1, y2);
}

}  // namespace kvel
