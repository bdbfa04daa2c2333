// Framing of each plot: the start dialogue, the screen device, PLOTFL.TMP and the copy of an
// accepted plot into the hardcopy file with the header of its form.
#include <cmath>
#include <limits>
#include <string>

#include "plot/pgplot_adapter.hpp"
#include "plot/plot.hpp"
#include "plot/plotstate.hpp"
#include "runtime/format.hpp"
#include "runtime/fsys.hpp"
#include "runtime/ownfiles.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/answers.hpp"
#include "store/terminal.hpp"

namespace kvel {

SCREENBlock SCREEN;
DEVICESBlock DEVICES;
HRDFILEBlock HRDFILE;
PAPERBlock PAPER;
PLIMITSBlock PLIMITS;
HLIMITSBlock HLIMITS;
MARKERBlock MARKER;
PlotSaved PLOTSAVED;

namespace {

const char* const TMPFILE = "PLOTFL.TMP";

// The run's own plot scratch file in the working folder, so that runs side by side never
// share one: PLOTFL.TMP.tmp-<process id>.
const std::string& scratchname() {
  static const std::string name = tempname(TMPFILE);
  return name;
}

char form() { return HRDFILE.HRDTYP.empty() ? '\0' : HRDFILE.HRDTYP[0]; }
bool isprinter() { return form() == 'B' || form() == 'D'; }
bool iseps() { return form() == 'C' || form() == 'E'; }

[[noreturn]] void filefail(std::string_view what, std::string_view file, int status) {
  writeline(6, " *** ERROR - cannot " + std::string(what) + " the plot file " + std::string(trimmed(file)) + ": " +
                   ioreason(status));
  stop();
}

// One line of the hardcopy file.
void hrdline(std::string_view line) {
  int rc = writeline(PAPER.IUHRD, line);
  if (rc != 0) filefail("write", HRDFILE.HRDNAM, rc);
}

// Closes the hardcopy file; a failure of its last write-out or of the close stops the run
// naming the file.
void closehrd() {
  int rc = flushunit(PAPER.IUHRD);
  const int cl = closeunit(PAPER.IUHRD);
  PAPER.IUHRD = 0;
  if (rc == 0) rc = cl;
  if (rc != 0) filefail("close", HRDFILE.HRDNAM, rc);
}

// A DSC comment holds no control characters (a carriage return would end the comment).
std::string dsctext(std::string_view s) {
  std::string t(s);
  for (char& c : t) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) c = ' ';
  }
  return t;
}

void psheader() {
  bool eps = iseps();
  hrdline(eps ? "%!PS-Adobe-3.0 EPSF-3.0" : "%!PS-Adobe-3.0");
  hrdline("%%Creator: KVEL");
  if (eps) {
    hrdline("%%Title: " + dsctext(PLOTSAVED.epstitle));
    hrdline("%%BoundingBox: -1 -1 330 255");
  }
  hrdline(eps ? "%%Pages: 1 1" : "%%Pages: (atend)");
  static const char* const prolog[] = {
      "%%DocumentSuppliedResources: procset KVEL_plots",
      "%%EndComments",
      "%%BeginProlog",
      "%%BeginResource: procset KVEL_plots",
      "/CBf {/Courier-Bold findfont} bind def",
      "/Cf {/Courier findfont} bind def",
      "/ABf {/Arial-Bold findfont} bind def",
      "/Af {/Arial findfont} bind def",
      "/TBf {/TimesNewRoman-Bold findfont} bind def",
      "/Tf {/TimesNewRoman findfont} bind def",
      "/sf {scalefont setfont} bind def",
      "/r {rotate} bind def",
      "/gct {gsave currentpoint transform} bind def",
      "/gr {grestore} bind def",
      "/s {show} bind def",
      "/ms {moveto show} bind def",
      "/m {moveto} bind def",
      "/n {newpath} bind def",
      "/l {lineto} bind def",
      "/st {gsave stroke grestore} bind def",
      "/sd {setdash} bind def",
      "/slw {setlinewidth} bind def",
      "/srgb {setrgbcolor} bind def",
      "/t {translate} bind def",
      "%%EndResource",
      "%%EndProlog",
  };
  for (const char* l : prolog) hrdline(l);
  if (eps) {
    hrdline("%%Page: 1 1");
    hrdline("0.1 0.1 scale");
  }
}

// The EPS file of this plot: its name (1-8 characters, no extension) and title.
void epsdialogue() {
  redtrml("Enter title: ", PLOTSAVED.epstitle);
  PLOTSAVED.npage = 1;
  for (;;) {
    redtrml("Enter file name for EPS file (1-8chars. no extension) ", PLOTSAVED.epsname);
    // The name is the first word of the line typed (leading blanks skipped), read in full: a
    // longer one is refused, never taken cut.
    std::string_view ans = typedline();
    std::size_t b = ans.find_first_not_of(' ');
    if (b == std::string_view::npos) continue;
    std::size_t e = ans.find(' ', b);
    std::string name(ans.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
    // A name with a point would have two extensions, one with a "/" would name another folder.
    if (name.find_first_of("./") != std::string::npos) continue;
    if (name.size() > PLOTSAVED.epsname.size()) {
      saylong(name, PLOTSAVED.epsname.size());
      continue;
    }
    fassign(PLOTSAVED.epsname, name);
    fassign(HRDFILE.HRDNAM, name + ".EPS");
    if (fileexists(HRDFILE.HRDNAM)) {
      std::string yn = "N";
      redtrmc("File exists, overwrite? (Y,<N>)", 0, yn);
      upcase(yn);
      if (yn != "Y") continue;
    }
    return;
  }
}

}  // namespace

bool hcform() { return form() >= 'A' && form() <= 'E'; }
bool hcactive() { return hcform() && PAPER.IHRDON == 1 && PAPER.IUTMP != 0; }
bool onscreen() { return PLOTSAVED.devopen; }

void hcline(std::string_view line) {
  int rc = writeline(PAPER.IUTMP, line);
  if (rc != 0) filefail("write", scratchname(), rc);
}

int itrunc(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483520.0f) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

int inint(float v) { return itrunc(v < 0 ? v - 0.5f : v + 0.5f); }

int hcx(float x) {
  return itrunc(static_cast<float>(PAPER.IPAPX) * (x - HLIMITS.HXMIN) / HLIMITS.HXRNG);
}
int hcy(float y) {
  return itrunc(static_cast<float>(PAPER.IPAPY) * (y - HLIMITS.HYMIN) / HLIMITS.HYRNG);
}

void plotreset() {
  if (PAPER.IUTMP != 0 && unitopen(PAPER.IUTMP)) {
    closeunit(PAPER.IUTMP, true);
    disown(scratchname());
  }
  if (PAPER.IUHRD != 0 && unitopen(PAPER.IUHRD)) closeunit(PAPER.IUHRD);
  if (PLOTSAVED.devopen) pgclos();
  SCREEN = SCREENBlock{};
  DEVICES = DEVICESBlock{};
  HRDFILE = HRDFILEBlock{};
  PAPER = PAPERBlock{};
  PLIMITS = PLIMITSBlock{};
  HLIMITS = HLIMITSBlock{};
  MARKER = MARKERBlock{};
  PLOTSAVED = PlotSaved{};
}

void strtgr(std::string_view name) {
  if (PLOTSAVED.done) return;
  std::string& dev = SCREEN.SCRDEV;
  dev = std::string(8, ' ');
  auto accepted = [&] { return !(fcompare(dev, "A") < 0 || (fcompare(dev, "C") > 0 && !feq(dev, "Z"))); };
  while (!accepted()) {
    redtrmc("Enter graphic screen option (<?>,A,B,C,Z)", 1, dev);
    upcase(dev);
    if (!accepted()) {
      writeline(6, " Graphics screen option:");
      writeline(6, "  A    X-window display");
      writeline(6, "  B    Persistent X-window display");
      writeline(6, "  C    Tektronix 4100 terminal");
      writeline(6, "  Z    No screen graphics; only hardcopy");
    }
    DEVICES.IDEVID = 0;
  }
  if (feq(dev, "A")) fassign(dev, "/XWIN");
  else if (feq(dev, "B")) fassign(dev, "/XSER");
  else if (feq(dev, "C")) fassign(dev, "/TK41");

  std::string save = "Y";
  if (!feq(dev, "Z")) {
    save = "N";
    redtrmc("Do you want to save graphics output (Y,<N>)?", 1, save);
    upcase(save);
  }
  std::string& typ = HRDFILE.HRDTYP;
  typ = " ";
  if (save == "Y") {
    while (!(typ[0] >= 'A' && typ[0] <= 'E')) {
      redtrmc("Enter hardcopy option (<?>,A,B,C,D,E)", 1, typ);
      upcase(typ);
      if (!(typ[0] >= 'A' && typ[0] <= 'E')) {
        writeline(6, " High resolution hardcopy device:");
        writeline(6, "  A    HP Laserjet printer");
        writeline(6, "  B    PostScript printer");
        writeline(6, "  C    EPS PostScript file");
        writeline(6, "  D    Color PostScript printer");
        writeline(6, "  E    Color EPS PostScript file");
      }
    }
    if (typ == "A") fassign(HRDFILE.HRDNAM, std::string(name) + ".HGL");
    else if (typ == "B" || typ == "D") fassign(HRDFILE.HRDNAM, std::string(name) + ".PS");
  }
  PLOTSAVED.done = 1;
}

void bgnplot() {
  if (!feq(SCREEN.SCRDEV, "Z")) {
    if (!PLOTSAVED.devopen) {
      DEVICES.IDEVID = pgopen(SCREEN.SCRDEV);
      if (DEVICES.IDEVID <= 0) stop("Error: cannot set graphics mode");
      PLOTSAVED.devopen = true;
      if (SCREEN.SCRDEV.compare(0, 2, "/X") == 0) {
        pgscr(0, 1.0f, 1.0f, 1.0f);
        pgscr(1, 0.0f, 0.0f, 0.0f);
      }
    }
    pgeras();
    pgask(false);
  }
  PAPER.IHRDON = 0;
  // Every plot writes its own settings: a page or EPS file starts in the default state.
  PLOTSAVED.hcolour = 0;
  PLOTSAVED.hbold = -1;
  PLOTSAVED.hstyle = 0;
  if (hcform()) {
    if (!PLOTSAVED.pagesize) {
      if (form() == 'A') {
        PAPER.IPAPX = 10364;
        PAPER.IPAPY = 7961;
      } else {
        PAPER.IPAPX = 3299;
        PAPER.IPAPY = 2549;
      }
      PLOTSAVED.pagesize = true;
    }
    int unit = 10;
    getunit(unit);
    OpenArgs a;
    a.file = scratchname();
    a.status = "NEW";
    if (!PLOTSAVED.swept) {
      removegone(TMPFILE);
      PLOTSAVED.swept = true;
    }
    int rc = 0;
    {
      // An end of the run between the start and the end of the plot leaves no scratch file:
      // it is registered as it is made, with no signal between.
      SignalsHeld held;
      rc = openunit(unit, a);
      if (rc == 0) ownfile(scratchname());
    }
    if (rc != 0) filefail("open", scratchname(), rc);
    PAPER.IUTMP = unit;
    PAPER.IHRDON = 1;
    if (form() == 'A') hcline(" IP;SP1;VS;PA;WU0");
  }
  glstyle(1, 1, 1);
}

void endplot() {
  if (feq(SCREEN.SCRDEV, "/XWIN") && onscreen()) {
    float x = 0, y = 0;
    char ch = 0;
    pgband(0, 0, 0.0f, 0.0f, x, y, ch);
  }
  DEVICES.IDEVID = 0;
  if (!hcform() || PAPER.IUTMP == 0) return;
  hcline(form() == 'A' ? " PU 1000,1000;SP0;PG;" : "showpage");

  std::string ans = "Y";
  if (!feq(SCREEN.SCRDEV, "Z")) {
    ans = "N";
    redtrmc("Do you want hardcopy of this plot (Y,<N>)", 0, ans);
    upcase(ans);
  }
  bool yes = ans == "Y";
  if (yes) {
    ++PLOTSAVED.npage;
    if (iseps()) epsdialogue();
    if (PAPER.IUHRD == 0) {
      int unit = 50;
      getunit(unit);
      OpenArgs a;
      a.file = HRDFILE.HRDNAM;
      a.status = "REPLACE";
      int rc = openunit(unit, a);
      if (rc != 0) filefail("open", HRDFILE.HRDNAM, rc);
      PAPER.IUHRD = unit;
    }
    int rc = rewindunit(PAPER.IUTMP);
    if (rc != 0) filefail("read", scratchname(), rc);
    if (form() == 'A') {
      hrdline(" IN;PS10364,7961");
    } else {
      if (PLOTSAVED.npage == 1) psheader();
      if (isprinter()) {
        hrdline(fmt("(A,2I3)", "%%Page: ", PLOTSAVED.npage, PLOTSAVED.npage));
        hrdline("0.224 0.224 scale");
        hrdline("2550 0 t 90 r 75 -75 t");
      }
    }
    std::string line;
    while ((rc = readline(PAPER.IUTMP, line)) == 0) {
      int n = lentrim(line);
      hrdline(n > 0 ? std::string_view(line).substr(0, n) : std::string_view(" "));
    }
    if (rc > 0) {
      writeline(6, " *** ERROR - " + readfault(PAPER.IUTMP, rc));
      stop();
    }
    if (form() == 'A') hrdline("\x1b%0A\x1b" "E");
  }
  {
    int rc = closeunit(PAPER.IUTMP, true);
    disown(scratchname());
    PAPER.IUTMP = 0;
    PAPER.IHRDON = 0;
    if (rc != 0) filefail("close", scratchname(), rc);
  }
  // The HP-GL file stays open for the run's next plots: what this plot put in it must be on
  // its device now.
  if (yes && form() == 'A') {
    int rc = flushunit(PAPER.IUHRD);
    if (rc != 0) filefail("write", HRDFILE.HRDNAM, rc);
  }
  if (yes && iseps()) {
    hrdline("%%Trailer");
    closehrd();
  }
}

void endgrf() {
  if (PLOTSAVED.devopen) {
    pgclos();
    PLOTSAVED.devopen = false;
  }
  if (isprinter() && PAPER.IUHRD != 0) {
    hrdline("%%Trailer");
    hrdline(fmt("(A,I0)", "%%Pages: ", PLOTSAVED.npage));
    closehrd();
  }
}

void grhcoff() {
  if (hcform()) PAPER.IHRDON = 0;
}

void grhcon() {
  if (hcform()) PAPER.IHRDON = 1;
}

}  // namespace kvel
