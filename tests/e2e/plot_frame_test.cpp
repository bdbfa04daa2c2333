// The plot framing through its test driver: the start dialogue, the per-plot question and the
// five hardcopy forms, byte for byte; every PostScript file is read back by Ghostscript.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

std::string lines(std::initializer_list<std::string> v) {
  std::string s;
  for (const auto& l : v) s += l + "\n";
  return s;
}

// No X display: a screen device other than "Z" cannot open an X window.
RunResult frame(const std::vector<std::string>& args, std::string_view input) {
  return run(program("drv_plot_frame"), args, input, {"DISPLAY="});
}

// The PostScript header; for EPS with its title line and page head.
std::string psheader(bool eps, const std::string& title = "") {
  std::string s = eps ? lines({"%!PS-Adobe-3.0 EPSF-3.0", "%%Creator: KVEL", "%%Title: " + title,
                               "%%BoundingBox: -1 -1 330 255", "%%Pages: 1 1"})
                      : lines({"%!PS-Adobe-3.0", "%%Creator: KVEL", "%%Pages: (atend)"});
  s += lines({"%%DocumentSuppliedResources: procset KVEL_plots",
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
              "%%EndProlog"});
  if (eps) s += lines({"%%Page: 1 1", "0.1 0.1 scale"});
  return s;
}

std::string pagehead(int page) {
  std::string p = std::to_string(page);
  return lines({"%%Page:   " + p + "  " + p, "0.224 0.224 scale", "2550 0 t 90 r 75 -75 t"});
}

// The driver's plot K in PostScript: page window -1..13 by -1.7..8.3 on 3299 by 2549 units.
std::string psplot(int k, bool colour) {
  std::string s;
  if (colour) s += lines({" 0.0 0.0 0.0 srgb"});
  s += lines({"6 slw", "[] 0 sd",
              // frame (0,0) (12.5,0) (12.5,7.5) (0,7.5)
              "n   235  433 m", " 3181  433 l", " 3181 2345 l", "  235 2345 l", "  235  433 l", "st"});
  if (colour) s += lines({" 0.0 0.0 1.0 srgb"});
  s += lines({"3 slw", "[8 8] 0 sd",
              // title at (0.5, 8.0), size 0.16: INT(0.16 * 5530 / 14) = 63
              "n   353 2472 m", "Cf  63 sf", "(Plot " + std::to_string(k) + " \\(a\\\\b\\)) s",
              // label at (-0.5, 0.0), angle 90
              "n   117  433 m", "Cf  63 sf", "gct", "  90 r", "(Value) s", "gr",
              // square of size 0.2 at (6, 4)
              "n  1625 1427 m", " 1673 1427 l", " 1673 1478 l", " 1625 1478 l", " 1625 1427 l", "st",
              "n  1649 1452 m", "showpage"});
  return s;
}

// The same plot in HP-GL: 10364 by 7961 units.
std::string hpglplot(int k) {
  return lines({" IN;PS10364,7961", " IP;SP1;VS;PA;WU0", "WU1;PW0.50,1", "LT", " PU  740, 1353;",
                " PD 9993, 1353;", " PD 9993, 7324;", " PD  740, 7324;", " PD  740, 1353;", "WU1;PW0.25,1",
                "LT1,0.5,1", " PU 1110, 7722;", "DI 1.00000 0.00000", "SI 0.19429 0.28754",
                "LBPlot " + std::to_string(k) + " (a\\b)\x03", " PU  370, 1353;",
                // cosd(90) in single precision is a little below 0
                "DI-0.00000 1.00000", "SI 0.19429 0.28754", "LBValue\x03", " PU 5107, 4458;", " PD 5256, 4458;",
                " PD 5256, 4617;", " PD 5107, 4617;", " PD 5107, 4458;", " PU 5182, 4537;",
                " PU 1000,1000;SP0;PG;", "\x1b%0A\x1b" "E"});
}

const std::string SCREENQ = " Enter graphic screen option (<?>,A,B,C,Z) >";
const std::string SAVEQ = " Do you want to save graphics output (Y,<N>)? >";
const std::string FORMQ = " Enter hardcopy option (<?>,A,B,C,D,E) >";
const std::string PLOTQ = " Do you want hardcopy of this plot (Y,<N>) >";
const std::string TITLEQ = " Enter title:  >";
const std::string NAMEQ = " Enter file name for EPS file (1-8chars. no extension)  >";

TEST(PlotFrame, PostScriptPrinterFileWithoutScreen) {
  ScratchDir dir("pfr");
  auto r = frame({"EXP", "2"}, "z\nb\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, SCREENQ + FORMQ + "\n pgcalls 0\n");
  EXPECT_EQ(readfile("EXP.PS"), psheader(false) + pagehead(1) + psplot(1, false) + pagehead(2) + psplot(2, false) +
                                    lines({"%%Trailer", "%%Pages: 2"}));
  EXPECT_EQ(tempfiles(), "");
  expectgs("EXP.PS");
}

TEST(PlotFrame, ColourPostScriptPrinterFile) {
  ScratchDir dir("pfr");
  auto r = frame({"EXP", "1"}, "Z\nd\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, SCREENQ + FORMQ + "\n pgcalls 0\n");
  EXPECT_EQ(readfile("EXP.PS"),
            psheader(false) + pagehead(1) + psplot(1, true) + lines({"%%Trailer", "%%Pages: 1"}));
  expectgs("EXP.PS");
}

TEST(PlotFrame, EpsFilesOnePerPlot) {
  ScratchDir dir("pfr");
  auto r = frame({"EXP", "2"}, "z\nc\nStandards\nfig1\nSecond plot\nfig2\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, SCREENQ + FORMQ + TITLEQ + NAMEQ + TITLEQ + NAMEQ + "\n pgcalls 0\n");
  std::string t1 = "Standards" + std::string(71, ' ');
  EXPECT_EQ(readfile("fig1.EPS"), psheader(true, t1) + psplot(1, false) + lines({"%%Trailer"}));
  EXPECT_EQ(readfile("fig2.EPS"),
            psheader(true, "Second plot" + std::string(69, ' ')) + psplot(2, false) + lines({"%%Trailer"}));
  EXPECT_FALSE(exists("EXP.PS"));
  expectgs("fig1.EPS");
  expectgs("fig2.EPS");
}

TEST(PlotFrame, ColourEpsFile) {
  ScratchDir dir("pfr");
  auto r = frame({"EXP", "1"}, "z\ne\nPsi scan\npsi\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readfile("psi.EPS"),
            psheader(true, "Psi scan" + std::string(72, ' ')) + psplot(1, true) + lines({"%%Trailer"}));
  expectgs("psi.EPS");
}

TEST(PlotFrame, HpglFileAppendsEveryPlot) {
  ScratchDir dir("pfr");
  auto r = frame({"EXP", "2"}, "z\na\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, SCREENQ + FORMQ + "\n pgcalls 0\n");
  EXPECT_EQ(readfile("EXP.HGL"), hpglplot(1) + hpglplot(2));
}

TEST(PlotFrame, DeclinedPlotLeavesNoTrace) {
  // A screen device that draws nothing ("/NULL" of the graphics library, named as typed).
  ScratchDir dir("pfr");
  auto r = frame({"EXP", "3"}, "b/null\ny\nb\ny\nn\ny\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), SCREENQ + SAVEQ + FORMQ + PLOTQ + PLOTQ + PLOTQ);
  EXPECT_NE(r.out.find(" pgcalls "), std::string::npos);
  EXPECT_EQ(r.out.find(" pgcalls 0\n"), std::string::npos);
  EXPECT_EQ(readfile("EXP.PS"), psheader(false) + pagehead(1) + psplot(1, false) + pagehead(2) + psplot(3, false) +
                                    lines({"%%Trailer", "%%Pages: 2"}));
  EXPECT_EQ(tempfiles(), "");
  expectgs("EXP.PS");
}

TEST(PlotFrame, NoHardcopyWantedWritesNothing) {
  ScratchDir dir("pfr");
  auto r = frame({"EXP", "2"}, "b/null\nn\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), SCREENQ + SAVEQ);
  EXPECT_EQ(tempfiles(), "");
  EXPECT_FALSE(exists("EXP.PS"));
  EXPECT_FALSE(exists("EXP.HGL"));
}

TEST(PlotFrame, StartDialogueHelp) {
  ScratchDir dir("pfr");
  auto r = frame({"EXP", "1"}, "?\nq\n\nz\n?\nf\nb\n");
  EXPECT_EQ(r.status, 0);
  const std::string screenhelp = lines({" Graphics screen option:", "  A    X-window display",
                                        "  B    Persistent X-window display", "  C    Tektronix 4100 terminal",
                                        "  Z    No screen graphics; only hardcopy"});
  const std::string formhelp =
      lines({" High resolution hardcopy device:", "  A    HP Laserjet printer", "  B    PostScript printer",
             "  C    EPS PostScript file", "  D    Color PostScript printer", "  E    Color EPS PostScript file"});
  EXPECT_EQ(r.out, SCREENQ + screenhelp + SCREENQ + screenhelp + SCREENQ + screenhelp + SCREENQ + FORMQ + formhelp +
                       FORMQ + formhelp + FORMQ + "\n pgcalls 0\n");
  EXPECT_TRUE(exists("EXP.PS"));
}

TEST(PlotFrame, ScreenThatCannotOpenStopsTheRun) {
  // The Tektronix terminal (no such driver), the X window without a display, and an answer
  // kept as typed that names no device.
  for (const char* answer : {"c", "a", "b2"}) {
    ScratchDir dir("pfr");
    auto r = frame({"EXP", "1"}, std::string(answer) + "\nn\n");
    EXPECT_EQ(r.status, 2) << answer;
    EXPECT_NE(r.err.find("STOP Error: cannot set graphics mode statement executed\n"), std::string::npos)
        << answer << ": " << r.err;
    EXPECT_EQ(r.out.find("pgcalls"), std::string::npos);
  }
}

TEST(PlotFrame, ScreenDeviceNamedAsTypedIsClosedAtTheEnd) {
  // "b.ps/ps" sorts between A and C and goes to the graphics library as typed (upper-cased):
  // its PostScript driver writes B.PS, which is complete only when the device is closed.
  ScratchDir dir("pfr");
  auto r = frame({"EXP", "1"}, "b.ps/ps\nn\n");
  EXPECT_EQ(r.status, 0);
  std::string ps = readfile("B.PS");
  ASSERT_GT(ps.size(), 100u);
  EXPECT_EQ(ps.substr(ps.size() - 6), "%%EOF\n");
  expectgs("B.PS");
}

TEST(PlotFrame, OnlyTheFirstStemCounts) {
  ScratchDir dir("pfr");
  auto r = frame({"Form Factor", "1", "EXP"}, "z\nb\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, SCREENQ + FORMQ + "\n pgcalls 0\n");
  EXPECT_TRUE(exists("Form Factor.PS"));
  EXPECT_FALSE(exists("EXP.PS"));
}

TEST(PlotFrame, EndOfGraphicsWithoutStart) {
  ScratchDir dir("pfr");
  auto r = frame({"EXP", "-1"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\n pgcalls 0\n");
  EXPECT_EQ(r.err, "");
}

TEST(PlotFrame, EpsFileNames) {
  ScratchDir dir("pfr");
  writefile("fig1.EPS", std::string(20000, 'x'));
  // "fig1.eps", a blank answer, "/" and a name in another folder are asked again silently;
  // the existing fig1.EPS is kept on N; a 10-character name is refused, never cut to 8, also
  // after leading blanks.
  auto r = frame({"EXP", "1"}, "z\nc\nTitle\nfig1.eps\n\n/\nnodir/x\nfig1\nn\nabcdefghij\n   abcdefghi x\nabc\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, SCREENQ + FORMQ + TITLEQ + NAMEQ + NAMEQ + NAMEQ + NAMEQ + NAMEQ +
                       " File exists, overwrite? (Y,<N>) >" + NAMEQ +
                       " *** The file name abcdefghij is longer than 8 characters - try again\n" + NAMEQ +
                       " *** The file name abcdefghi is longer than 8 characters - try again\n" + NAMEQ +
                       "\n pgcalls 0\n");
  EXPECT_FALSE(exists(".EPS"));
  EXPECT_FALSE(exists("abcdefgh.EPS"));
  EXPECT_FALSE(exists("abcde.EPS"));
  EXPECT_EQ(readfile("fig1.EPS"), std::string(20000, 'x'));
  EXPECT_TRUE(exists("abc.EPS"));
  expectgs("abc.EPS");
  // A name of 8 characters after leading blanks is taken whole.
  r = frame({"EXP", "1"}, "z\nc\nTitle\n   abcdefgh\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(exists("abcdefgh.EPS"));
  // Y overwrites the whole of the old file; a name after leading blanks is its first word.
  r = frame({"EXP", "1"}, "z\nc\nTitle\n  fig1 x\ny\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readfile("fig1.EPS"), psheader(true, "Title" + std::string(75, ' ')) + psplot(1, false) +
                                      lines({"%%Trailer"}));
}

TEST(PlotFrame, FilesThatCannotBeOpenedStopWithTheirName) {
  {
    ScratchDir dir("pfr");
    ::mkdir("x.EPS", 0755);
    auto r = frame({"EXP", "1"}, "z\nc\nTitle\nx\ny\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(" *** ERROR - cannot open the plot file x.EPS: Is a directory\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("pgcalls"), std::string::npos);
  }
  {
    ScratchDir dir("pfr");
    // The run's own scratch file is made anew: a folder (or a file, or a link) in its place is
    // not taken.
    RunResult r;
    {
      BeforeExec plant([] { ::mkdir(("PLOTFL.TMP.tmp-" + std::to_string(::getpid())).c_str(), 0755); });
      r = frame({"EXP", "1"}, "z\nb\n");
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(" *** ERROR - cannot open the plot file PLOTFL.TMP.tmp-"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": File exists\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("pgcalls"), std::string::npos);
  }
}

// Every form's hardcopy file, and the temporary file, on a full device: the first write that
// fails stops naming the file and the reason, and nothing reaches the graphics library after.
TEST(PlotFrame, FilesOnAFullDeviceStopWithTheirNameAndReason) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct Case {
    const char* file;
    const char* input;
  } cases[] = {
      {"EXP.HGL", "z\na\n"},          {"EXP.PS", "z\nb\n"},        {"EXP.PS", "z\nd\n"},
      {"x.EPS", "z\nc\nT\nx\ny\n"}, {"x.EPS", "z\ne\nT\nx\ny\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.input);
    ScratchDir dir("pfr");
    ASSERT_EQ(symlink("/dev/full", c.file), 0);
    auto r = frame({"EXP", "1"}, c.input);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(" *** ERROR - cannot write the plot file " + std::string(c.file) +
                         ": No space left on device\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("pgcalls"), std::string::npos);
  }
}

// The scratch file of the plot cannot be written (the file-size limit of the process standing
// for a full device; the hardcopy file is written only at the plot's end): the run stops naming
// it, and leaves no scratch file behind.
TEST(PlotFrame, ScratchFileThatCannotBeWrittenStopsNamingIt) {
  for (const char* input : {"z\na\n", "z\nc\n"}) {
    SCOPED_TRACE(input);
    ScratchDir dir("pfr");
    RunResult r;
    {
      BeforeExec limit([] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{40, 40};
        ::setrlimit(RLIMIT_FSIZE, &rl);
      });
      r = frame({"EXP", "2"}, input);
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(" *** ERROR - cannot write the plot file PLOTFL.TMP.tmp-"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": File too large\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("pgcalls"), std::string::npos);
    EXPECT_EQ(tempfiles(), "");
  }
}

TEST(PlotFrame, TitleCannotBreakTheEpsComments) {
  ScratchDir dir("pfr");
  // A CR typed inside the title is refused at the question, which is asked again.
  auto r = frame({"EXP", "1"}, "z\nc\nA\rshowpage\nA showpage\nt\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count(r.out, " *** The answer holds the control character ^M (code 13), which no answer may hold - try again\n"),
            1u)
      << r.out;
  std::string eps = readfile("t.EPS");
  EXPECT_NE(eps.find("%%Title: A showpage" + std::string(70, ' ') + "\n"), std::string::npos);
  expectgs("t.EPS");
}

}  // namespace
}  // namespace kvel::test
