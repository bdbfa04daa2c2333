// The banner (box arithmetic, segments, credit box), page length from LENPAGE, paging and
// page headings per unit, and the last history record.
#include <gtest/gtest.h>

#include <utime.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/environment.hpp"
#include "store/isam.hpp"
#include "store/listing.hpp"
#include "store/run.hpp"
#include "tests/support/support.hpp"

using namespace kvel;
using kvel::test::ScratchDir;

namespace {

// SetUp gives PROG this modification time, so the banner's distribution date can be built with
// dateform.
const long long LOADTIME = 1772874303;  // the program file's modification time in these tests

// Splits the text on newlines; a final newline yields no empty last element.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> r;
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t e = text.find('\n', p);
    r.push_back(text.substr(p, e - p));
    p = e + 1;
  }
  return r;
}

class Listing : public testing::Test {
 protected:
  ScratchDir dir{"listing"};
  // The header blocks and LENPAGE are reset for each test so page counts and lengths start clean.
  // The arguments point at PROG so the load date comes from its time stamp.
  void SetUp() override {
    HEADI = HEADIBlock{};
    HEADS = HEADSBlock{};
    unsetenv("LENPAGE");
    kvel::test::writefile("PROG", "");
    utimbuf t{static_cast<time_t>(LOADTIME), static_cast<time_t>(LOADTIME)};
    utime("PROG", &t);
    setargs(std::vector<std::string>{dir.file("PROG")});
  }
  void TearDown() override {
    unsetenv("LENPAGE");
    setargs(std::vector<std::string>{});
  }
  // Opens UNIT on a fresh listing file.
  void openlist(int unit, const std::string& name) {
    OpenArgs a;
    a.file = name;
    a.status = "REPLACE";
    ASSERT_EQ(openunit(unit, a), 0);
  }
  // Writes the banner for pnam and message on the unit (20 by default) into BANNER.LST and returns
  // its lines.
  std::vector<std::string> banner(std::string_view pnam, std::string_view message, int unit = 20) {
    openlist(unit, "BANNER.LST");
    prognam(unit, pnam, message);
    closeunit(unit);
    return lines(kvel::test::readfile("BANNER.LST"));
  }
};

// A margin of l0 blanks, then inner between two bars.
std::string framed(int l0, const std::string& inner) { return blanks(l0) + "|" + inner + "|"; }

TEST_F(Listing, BannerOfHklpackLineByLine) {
  const std::string msg = "Program for converting single crystal reflection data to binary";
  auto b = banner("HKLPACK", msg);
  const std::string date = dateform(LOADTIME);
  // The box is 65 wide here: the 63-character message plus a blank on each side, and the name line
  // is 18 + 30 + 17.
  const std::string dash = framed(7, std::string(65, '-'));
  const std::string credit = blanks(8) + "|" + std::string(63, '-') + "|";
  ASSERT_EQ(b.size(), 15u);
  EXPECT_EQ(b[0], "");
  EXPECT_EQ(b[1], dash);
  EXPECT_EQ(b[2], framed(7, blanks(18) + "Program HKLPACK Version MacOSX" + blanks(17)));
  EXPECT_EQ(b[3], framed(7, " " + msg + " "));
  EXPECT_EQ(b[4], framed(7, blanks(13) + "Distributed on " + date + blanks(13)));
  EXPECT_EQ(b[5], dash);
  EXPECT_EQ(b[6], "");
  // The credit box has a fixed inner width of 63 and a margin of 8, whatever the message.
  EXPECT_EQ(b[7], credit);
  for (int i = 8; i <= 12; ++i) {
    EXPECT_EQ(b[i].size(), 73u) << i;
    EXPECT_EQ(b[i].substr(0, 9), blanks(8) + "|") << i;
    EXPECT_EQ(b[i].back(), '|') << i;
    if (i != 11) { EXPECT_NE(lentrim(b[i].substr(9, 63)), 0) << i; }
  }
  EXPECT_EQ(b[11], blanks(8) + "|" + blanks(63) + "|");
  EXPECT_EQ(b[13], credit);
  EXPECT_EQ(b[14], "");
  EXPECT_EQ(HEADS.HPNAM, "HKLPACK ");
  EXPECT_EQ(HEADS.HVERS, "MacOSX");
  // NLINPG is indexed from zero, so element 19 is unit 20.
  EXPECT_EQ(HEADI.NLINPG[19], 15);  // one segment line, six frame lines, eight credit lines
  // With LENPAGE unset, the page length is 60.
  EXPECT_EQ(HEADI.LENPG, 60);
}

// Segment lines (after the three header lines) of messages whose box sizes differ.
TEST_F(Listing, BoxWidthMarginAndSegmentsFollowTheLongestSegment) {
  const std::string long80 = std::string(40, 'x') + std::string(40, 'y');
  struct Case {
    std::string message;
    int l0;
    std::vector<std::string> segs;  // the segment lines expected
  } cases[] = {
      {"A|B", 19, {framed(19, blanks(20) + "A" + blanks(20)), framed(19, blanks(20) + "B" + blanks(20))}},
      {long80, 1, {framed(1, " " + long80.substr(0, 76))}},
      {"A||B", 19, {framed(19, blanks(20) + "A" + blanks(20)), framed(19, blanks(41)),
                    framed(19, blanks(20) + "B" + blanks(20))}},
      {"A|B|", 19, {framed(19, blanks(20) + "A" + blanks(20)), framed(19, blanks(20) + "B|" + blanks(19))}},
      {std::string(50, 'm') + "|short", 13,
       {framed(13, " " + std::string(50, 'm') + " "), framed(13, blanks(24) + "short" + blanks(23))}},
  };
  // The margin shrinks as the box widens, from 19 for one-letter segments to 1 for an 80-character
  // message cut to 76. An empty segment makes a blank line, and a trailing bar stays as text in
  // the last segment.
  for (const auto& c : cases) {
    HEADI = HEADIBlock{};
    auto b = banner("DIFCON", c.message);
    ASSERT_EQ(b.size(), 14 + c.segs.size()) << c.message;
    // b[1] is the dash line, l0 + 1 + (w + 2) + 1 characters long, so w is recovered from its
    // size.
    const int w = static_cast<int>(b[1].size()) - c.l0 - 4;
    EXPECT_EQ(b[1], framed(c.l0, std::string(static_cast<std::size_t>(w + 2), '-'))) << c.message;
    for (std::size_t i = 0; i < c.segs.size(); ++i) EXPECT_EQ(b[3 + i], c.segs[i]) << c.message << " " << i;
    // Every framed line of the banner has the same width.
    for (std::size_t i = 1; i <= 4 + c.segs.size(); ++i) EXPECT_EQ(b[i].size(), b[1].size()) << c.message;
    // Each segment adds one line to the fourteen lines every banner has.
    EXPECT_EQ(HEADI.NLINPG[19], static_cast<int>(14 + c.segs.size())) << c.message;
  }
  // DIFCON's name line in the narrowest box: A1 = 6, A2 = 6.
  HEADI = HEADIBlock{};
  // 6 + 29 + 6 = 41, the same inner width as the one-letter segment lines.
  EXPECT_EQ(banner("DIFCON", "A|B")[2], framed(19, blanks(6) + "Program DIFCON Version MacOSX" + blanks(6)));
}

TEST_F(Listing, PageLengthFromLenpage) {
  const std::pair<const char*, int> cases[] = {{nullptr, 60}, {"", 60}, {"   ", 60}, {"20", 20}, {"100", 10},
                                               {"5", 5},      {"45", 45}, {"x5", 60}, {"0", 60}};
  // Blank, non-numeric and zero values all fall back to the default of 60.
  for (auto [v, len] : cases) {
    if (v)
      setenv("LENPAGE", v, 1);
    else
      unsetenv("LENPAGE");
    banner("HKLPACK", "A");
    EXPECT_EQ(HEADI.LENPG, len) << (v ? v : "(unset)");
  }
}

TEST_F(Listing, PagesAreCountedPerUnitWithNumberedHeadings) {
  // A LENPAGE of 10 makes the 15-line banner on unit 20 overflow, and gives unit 21 a short page
  // to count on.
  setenv("LENPAGE", "10", 1);
  banner("HKLPACK", "A");  // sets the page length on unit 20
  std::fill(HEADS.HTITLE.begin(), HEADS.HTITLE.end(), ' ');
  HEADS.HTITLE.replace(0, 13, "Paging title.");
  openlist(21, "PAGES.LST");
  int np = -1;
  // Four lines fit in an empty page of 10, so no page starts and no heading is written yet.
  lncount(21, 4, np);
  EXPECT_EQ(np, 0);
  lncount(21, 7, np);  // 11 > 10: page 1, then 2 + 7
  EXPECT_EQ(np, 1);
  EXPECT_EQ(HEADI.NLINPG[20], 9);
  lncount(21, 12, np);  // more than a page: page 2 holds 2 + 12
  EXPECT_EQ(np, 1);
  EXPECT_EQ(HEADI.NLINPG[20], 14);
  lncount(21, 1, np);  // so the next call starts page 3
  EXPECT_EQ(np, 1);
  EXPECT_EQ(HEADI.IPAGNO[20], 3);
  EXPECT_EQ(HEADI.IPAGNO[19], 1);  // unit 20's own banner (15 lines) took a page break
  closeunit(21);
  auto p = lines(kvel::test::readfile("PAGES.LST"));
  // There are three pages, each starting with a heading line and a blank line, which are the two
  // lines counted for every new page.
  ASSERT_EQ(p.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    const std::string& h = p[2 * i];
    // The heading is 121 wide: a 1 in the first column, the title in 66, the program name and
    // version in 25, and Page with a four-column number at the end.
    ASSERT_EQ(h.size(), 121u);
    EXPECT_EQ(h.substr(0, 1), "1");
    EXPECT_EQ(h.substr(1, 66), fixed("Paging title.", 66));
    EXPECT_EQ(h.substr(67, 25), " HKLPACK  Version MacOSX ");
    EXPECT_EQ(h.substr(112, 5), " Page");
    EXPECT_EQ(h.substr(117), fixed(std::string(3, ' ') + std::to_string(i + 1), 4));
    EXPECT_EQ(p[2 * i + 1], "");
  }
  // Units above 99 are not paged.
  lncount(100, 1000, np);
  EXPECT_EQ(np, 0);
}

TEST_F(Listing, HeadingShowsATitleNeverSetAsBlanks) {
  banner("HKLPACK", "A");
  openlist(22, "HEAD.LST");
  // No title was set, because SetUp reset HEADS, so the heading must carry blanks rather than NUL
  // bytes after the leading 1.
  prthed(22);
  closeunit(22);
  auto p = lines(kvel::test::readfile("HEAD.LST"));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].substr(0, 68), "1" + blanks(67));
  EXPECT_EQ(p[0].find('\0'), std::string::npos);
}

class History : public testing::Test {
 protected:
  ScratchDir dir{"hist"};
  int iuexp = 11;
  void SetUp() override {
    HEADI = HEADIBlock{};
    // A page length is set so the history lines printed on unit 6 get counted.
    HEADI.LENPG = 60;
  }
  void TearDown() override { closeisam(iuexp, "KEEP"); }
  // Writes FOO.EXP, opens it and returns what ghstry prints on unit 6, with NEXT.
  std::pair<std::string, int> run(const std::vector<std::pair<std::string, std::string>>& recs) {
    kvel::test::writeexp("FOO.EXP", recs);
    OpenArgs a;
    a.file = "FOO.EXP";
    a.status = "OLD";
    a.access = Access::Direct;
    a.recl = 82;
    EXPECT_EQ(openunit(iuexp, a), 0);
    int next = -1;
    testing::internal::CaptureStdout();
    ghstry(iuexp, 6, next);
    return {testing::internal::GetCapturedStdout(), next};
  }
};

TEST_F(History, ShowsTheHighestNumberedHistoryRecord) {
  auto [out, next] = run({{"ZZZZZZZZZZZZ", "  Last EXP file record"},
                          {"    HSTRY  2", " DIFCON  MacOSX Mar  8 10:00:00 2026"},
                          {"     VERSION", "    6"},
                          {"    HSTRY  3", " DIFCON  MacOSX Mar  9 10:00:00 2026"},
                          {"    HSTRY  1", " DIFCON  MacOSX Mar  7 10:00:00 2026"},
                          {" EXPR  NHST ", "    1"}});
  // The history records are out of order; the highest number, 3, is printed, and NEXT is one past
  // it.
  EXPECT_EQ(next, 4);
  EXPECT_EQ(out, " The last history record is :\n" + std::string(" ") +
                     fixed("    HSTRY  3 DIFCON  MacOSX Mar  9 10:00:00 2026", 80) + "\n");
  // The two printed lines are counted against unit 6, at index 5.
  EXPECT_EQ(HEADI.NLINPG[5], 2);
}

TEST_F(History, NumbersCompareAsRightJustifiedKeys) {
  std::vector<std::pair<std::string, std::string>> recs = {{"     VERSION", "    6"}};
  // Numbers are right-justified in three columns, so HSTRY 10 sorts after HSTRY  9 and is the
  // record the output must show.
  for (int i = 1; i <= 10; ++i) recs.push_back({"    HSTRY" + fixed(std::string(i < 10 ? 2 : 1, ' ') + std::to_string(i), 3), " X"});
  auto [out, next] = run(recs);
  EXPECT_EQ(next, 11);
  EXPECT_NE(out.find("    HSTRY 10 X"), std::string::npos);
}

TEST_F(History, NoHistoryGivesOneAndPrintsNothing) {
  for (const auto& recs : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"     VERSION", "    6"}, {" EXPR  NHST ", "    1"}, {"ZZZZZZZZZZZZ", ""}},
           {{"     VERSION", "    6"}},
           // Without "     VERSION" the scan starts at the end of the index.
           {{"    HSTRY  4", " X"}, {"ZZZZZZZZZZZZ", ""}}}) {
    auto [out, next] = run(recs);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(out, "");
    // Each case reopens unit 11 through run, so the unit is closed through the store first.
    closeisam(iuexp, "KEEP");
  }
  // Nothing was printed in any case, so no lines were counted on unit 6.
  EXPECT_EQ(HEADI.NLINPG[5], 0);
}

}  // namespace
