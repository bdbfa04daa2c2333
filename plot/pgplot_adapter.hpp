#pragma once
// The PGPLOT routines the plot layer uses, over Debian's giza (the only code that includes
// cpgplot.h). The adapter gives them PGPLOT's behaviour where giza differs: "/XSER" opens the
// X window, colour indices 2-7 are PGPLOT's standard colours, prompting stays off, every
// pgdraw draws its segment, and the cursor routines return 1 on success.
#include <string_view>

namespace kvel {

// Positive identifier on success, 0 or less on failure.
int pgopen(std::string_view device);
void pgask(bool flag);
void pgeras();
void pgscr(int ci, float cr, float cg, float cb);
void pgclos();
// 1 on success, with the position and the key (mouse buttons "A", "D", "X").
int pgband(int mode, int posn, float xref, float yref, float& x, float& y, char& ch);
int pgcurs(float& x, float& y, char& ch);
void pgmove(float x, float y);
void pgdraw(float x, float y);
void pgpt1(float x, float y, int symbol);
void pgptxt(float x, float y, float angle, float fjust, std::string_view text);
void pgqwin(float& x1, float& x2, float& y1, float& y2);
void pgscf(int font);
void pgsch(float size);
void pgsci(int ci);
void pgsls(int ls);
void pgslw(int lw);
void pgqvsz(int units, float& x1, float& x2, float& y1, float& y2);
void pgvsiz(float xleft, float xright, float ybot, float ytop);
void pgwnad(float x1, float x2, float y1, float y2);

// Number of calls that reached the graphics library in this process (for the tests of the
// runs without a screen).
long pgcalls();

}  // namespace kvel
