#pragma once
// The plot layer: framing of each plot with its hardcopy file, and the drawing primitives.
// Every primitive draws on the screen through PGPLOT (unless the screen option is "Z") and,
// while the plot's hardcopy output is active, writes its hardcopy commands into PLOTFL.TMP.
// Callers draw in page coordinates between bgnplot and endplot.
#include <span>
#include <string>
#include <string_view>

namespace kvel {

// Screen device: "/XWIN", "/XSER", "/TK41", "Z" (no screen) or an answer kept as typed.
// Until strtgr has run it holds NULs (no device name, not even a blank).
struct SCREENBlock {
  std::string SCRDEV = std::string(8, '\0');
};
// Hardcopy file name and form: blank = none, "A" HP-GL, "B" PostScript printer, "C" EPS,
// "D" colour PostScript printer, "E" colour EPS. HRDTYP holds a NUL until strtgr has run.
struct HRDFILEBlock {
  std::string HRDNAM = std::string(255, ' ');
  std::string HRDTYP = std::string(1, '\0');
};
// Data limits and plot area (page units) of the curve routines.
struct PLIMITSBlock {
  float PLXMIN = 0, PLXMAX = 0, PLYMIN = 0, PLYMAX = 0;
  float PLXLEN = 0, PLYLEN = 0, PLXORG = 0, PLYORG = 0;
};
// Page window mapped onto the hardcopy page.
struct HLIMITSBlock {
  float HXMIN = 0, HYMIN = 0, HXRNG = 0, HYRNG = 0;
};
// Marker type 0-5 and size in page units.
struct MARKERBlock {
  int MRKTYP = 0;
  float MRKSIZ = 0;
};

extern SCREENBlock SCREEN;
extern HRDFILEBlock HRDFILE;
extern PLIMITSBlock PLIMITS;
extern HLIMITSBlock HLIMITS;
extern MARKERBlock MARKER;

// ---- Framing -------------------------------------------------------------------------------

// Start dialogue of the run (screen option, hardcopy form); NAME fixes the stem of the
// hardcopy file. Later calls do nothing.
void strtgr(std::string_view name);
// Begins a plot: opens the screen device on the first plot, clears it, creates the run's own
// PLOTFL.TMP, named PLOTFL.TMP.tmp-<process id> (removed at the end of the plot or the run).
void bgnplot();
// Ends a plot: waits on "/XWIN", asks for hardcopy, copies PLOTFL.TMP into the hardcopy file.
void endplot();
// End of the run's graphics: closes the screen device and finishes a PostScript printer file.
void endgrf();
// Suspend and resume the current plot's hardcopy output.
void grhcoff();
void grhcon();

// ---- Primitives ----------------------------------------------------------------------------

// Page window XMIN..XMAX by YMIN..YMAX (also the data limits and plot area size).
void gplstup(float xmin, float xmax, float ymin, float ymax);
// Plot area from (X0, Y0) to (X1, Y1) in page units.
void pltarea(float x0, float x1, float y0, float y1);
// Pen move and line to a page point.
void gmova2(float x, float y);
void glina2(float x, float y);
// Strokes the current PostScript path.
void psflush();
// Line style 1-5 and colour 1-7 (cyclic), BOLD 0 normal, else bold.
void glstyle(int style, int bold, int colour);
// TEXT (all of it) from the page point, SIZE in page units, ANGLE in degrees.
void gltext(float x, float y, float size, float angle, std::string_view text);
// Marker type (0 dot, 1 bar, 2 plus, 3 cross, 4 square, 5 diamond) and size.
void setmrk(int type, float size);
void gmrker(float x, float y);
// Error-bar cross EX wide and EY high (each at least MRKSIZ).
void gemrker(float x, float y, float ex, float ey);
// N data points as a polyline (STEP >= 0; every |STEP|-th point from point 2) or as markers
// (STEP < 0).
void gcurve(std::span<const float> x, std::span<const float> y, int n, int step);
// As gcurve; markers take the colour ICOL of their point.
void gccurve(std::span<const float> x, std::span<const float> y, std::span<const int> icol, int n, int step);
// Error-bar crosses (EX, EY in data units), joined by a polyline when STEP >= 0.
void gecurve(std::span<const float> x, std::span<const float> y, std::span<const float> ex,
             std::span<const float> ey, int n, int step);

}  // namespace kvel
