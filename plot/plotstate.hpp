#pragma once
// Saved state of the plot layer's routines, kept for the whole run, and the helpers the
// plot sources share. Internal to plot/ (and its tests).
#include <array>
#include <string>
#include <string_view>

namespace kvel {

constexpr int MAXCURVE = 200000;  // points a curve in the curve plot's work buffers

// Identifier PGPLOT gave the screen device when bgnplot opened it.
struct DEVICESBlock {
  int IDEVID = 0;
};
// Page size in hardcopy units, the units of PLOTFL.TMP and of the hardcopy file (0 = none
// open), and whether the current plot's hardcopy output is active.
struct PAPERBlock {
  int IPAPX = 0;
  int IPAPY = 0;
  int IUTMP = 0;
  int IUHRD = 0;
  int IHRDON = 0;
};
extern DEVICESBlock DEVICES;
extern PAPERBlock PAPER;

struct PlotSaved {
  // strtgr
  int done = 0;
  // bgnplot: the screen device was opened (and is to be closed by endgrf); page size set;
  // the scratch files that killed runs left behind removed (once a run)
  bool devopen = false;
  bool pagesize = false;
  bool swept = false;
  // endplot: accepted hardcopy pages of the file being written; EPS title and name answer
  int npage = 0;
  std::string epstitle = std::string(80, ' ');
  std::string epsname = std::string(8, ' ');
  // glstyle: settings last written into the hardcopy (0 = none recorded)
  int hcolour = 0;
  int hbold = -1;
  int hstyle = 0;
  // gdcursr: the position read last
  float curx = 0, cury = 0;
  // plothst: limits and scaling carried between plots and calls
  float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  float ymark = 0, dymark = 0, yzero = 0;
  float pymin = 0, pymax = 0, pymark = 0, pyzero = 0;
  std::string scltyp = "A";
};
extern PlotSaved PLOTSAVED;

// Back to the state at the start of a run: blocks and saved state (for the tests).
void plotreset();

// A hardcopy form is chosen ("A" to "E").
bool hcform();
// The current plot's hardcopy output is active.
bool hcactive();
// The screen device is open.
bool onscreen();
// Writes one hardcopy line into PLOTFL.TMP; a failed write stops the run with a message.
void hcline(std::string_view line);
// Page point to hardcopy units.
int hcx(float x);
int hcy(float y);
// INT and NINT of a real, kept inside the INTEGER range (a NaN gives 0).
int itrunc(float v);
int inint(float v);

}  // namespace kvel
