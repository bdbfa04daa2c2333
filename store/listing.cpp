/*
 * Prints a run's banner and keeps a paged listing. prognam sets the page length, program name and
 * version in the shared HEADI and HEADS blocks and prints the banner. lncount counts each paged
 * unit's lines and calls prthed for a new page heading when they would not fit. ghstry reports the
 * experiment file's last history record, and lstwatch and lstclose make a failed write or close of
 * the listing file stop the run, naming the file and the reason.
 */
#include "store/listing.hpp"

#include <algorithm>
#include <vector>

#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/environment.hpp"
#include "store/isam.hpp"

namespace kvel {

HEADIBlock HEADI;
HEADSBlock HEADS;

namespace {

bool paged(int unit) { return unit >= 1 && unit <= 99; }

void put(int unit, std::string_view line) { fmtwrite(unit, "(A)", line); }

std::string bar(int margin, std::string_view inner) { return blanks(margin) + "|" + std::string(inner) + "|"; }

int atleast0(int n) { return n < 0 ? 0 : n; }

[[noreturn]] void lstfailed(const std::string& name, int status) {
  put(6, " *** ERROR - cannot write the listing file " + name + ": " + ioreason(status));
  stop();
}

[[noreturn]] void lstfail(int unit, int status) { lstfailed(unitfile(unit), status); }

// The credit box: the same for every program and unit, not centred with the banner.
constexpr int CREDITW = 63;
const char* const CREDITS[4] = {
    "KVEL crystallographic structure-analysis suite",
    "Experiment files, diffractometer data and reflection files",
    "Terminal programs DIFCON and HKLPACK",
    "Questions and reports go to the keeper of this installation",
};

// Centres TEXT in 63 columns: s = 37 gives 13 blanks on each side.
std::string creditline(std::string_view text) {
  int s = static_cast<int>(text.size());
  int left = (CREDITW - s) / 2;
  return blanks(8) + "|" + blanks(left) + std::string(text) +
         blanks(CREDITW - left - s) + "|";
}

}  // namespace

void prognam(int unit, std::string_view pnam, std::string_view message) {
  auto& heads = HEADS;
  prgvrsn(heads.HVERS);
  std::string lenpage(3, ' ');
  int lenpg = 60;
  if (kvgetenv("LENPAGE", lenpage) != 0) {
    int n = 0;
    // A value that does not begin with a page length of at least one line keeps 60.
    if (fmtread(lenpage.substr(0, 2), "(I2)", n) == 0 && n >= 1) lenpg = n;
  }
  HEADI.LENPG = lenpg;
  fassign(heads.HPNAM, pnam);
  const int lp = static_cast<int>(pnam.size());
  std::string date(24, ' ');
  loadate(date);

  // The segments between "|" separators; a "|" that ends the message belongs to the last one.
  std::vector<std::string_view> segs;
  std::size_t from = 0;
  // Example: "A|B|" splits into "A" and "B|".
  for (std::size_t i = 0; i + 1 < message.size(); ++i)
    if (message[i] == '|') {
      segs.push_back(message.substr(from, i - from));
      from = i + 1;
    }
  segs.push_back(message.substr(from));

  // w is the longest segment, at least 39 (the length of "Distributed on " plus the 24-character
  // date) and at most 75. l0 centres the w + 2 inner columns in 77, so w = 39 gives l0 = 19.
  int w = 39;
  for (auto s : segs) w = std::max(w, static_cast<int>(s.size()));
  w = std::min(w, 75);
  const int l0 = (77 - w) / 2;
  const std::string dashes(w + 2, '-');
  int newpage = 0;

  put(unit, "");
  put(unit, bar(l0, dashes));
  // The fixed text is lp + 23 characters with a 6-character version, so a1 and a2 fill w + 2
  // columns: lp = 6 and w = 39 give 6 and 6.
  const int a1 = atleast0((w - lp - 24) / 2 + 2);
  const int a2 = atleast0(w - a1 - lp - 21);
  put(unit, bar(l0, blanks(a1) + "Program " + std::string(pnam) + " Version " + heads.HVERS + blanks(a2)));
  for (auto seg : segs) {
    std::string_view s = seg.substr(0, std::min<std::size_t>(seg.size(), 76));
    const int n = static_cast<int>(s.size());
    // Example: a 20-character segment with w = 39 gets 11 blanks before it and 10 after.
    const int b1 = atleast0((w - n + 1) / 2 + 1);
    const int b2 = atleast0(w + 2 - b1 - n);
    put(unit, bar(l0, blanks(b1) + std::string(s) + blanks(b2)));
    lncount(unit, 1, newpage);
  }
  const int c1 = (w - 39) / 2 + 1;
  const int c2 = w - c1 - 37;
  put(unit, bar(l0, blanks(c1) + "Distributed on " + date + blanks(c2)));
  put(unit, bar(l0, dashes));
  lncount(unit, 6, newpage);

  const std::string border = blanks(8) + "|" + std::string(CREDITW, '-') + "|";
  put(unit, "");
  put(unit, border);
  put(unit, creditline(CREDITS[0]));
  put(unit, creditline(CREDITS[1]));
  put(unit, creditline(CREDITS[2]));
  put(unit, creditline(""));
  put(unit, creditline(CREDITS[3]));
  put(unit, border);
  put(unit, "");
  lncount(unit, 8, newpage);
}

// Example: LENPG 60, 58 lines counted and N = 3 give 61 > 60, so a heading is printed and the
// count becomes 2 + 3 = 5.
void lncount(int unit, int n, int& newpage) {
  newpage = 0;
  if (!paged(unit)) return;
  if (HEADI.NLINPG[unit - 1] + n > HEADI.LENPG) {
    prthed(unit);
    newpage = 1;
  }
  HEADI.NLINPG[unit - 1] += n;
}

void lncount(int unit, int n) {
  int newpage = 0;
  lncount(unit, n, newpage);
}

void prthed(int unit) {
  int page = 1;
  if (paged(unit)) {
    // The 2 counts the heading line and the blank line that its format's "/" adds; a unit that is
    // not paged always shows page 1.
    HEADI.NLINPG[unit - 1] = 2;
    page = ++HEADI.IPAGNO[unit - 1];
  }
  // A title never set holds NULs; they are shown as blanks.
  std::string title = HEADS.HTITLE;
  std::replace(title.begin(), title.end(), '\0', ' ');
  std::string date(20, ' ');
  kvdate(date);
  fmtwrite(unit, "(A,A,1X,A,1X,'Version ',A,1X,A,1X,'Page',I4,/)", "1", title, HEADS.HPNAM, HEADS.HVERS, date,
           page);
}

void ghstry(int unit, int lunit, int& next) {
  std::string text(68, ' ');
  // This read only places the cursor; the loop then steps through the records after it in key
  // order, keeping the last one up to "    HSTRY999". Without this record the cursor is at the
  // end, so NEXT = 1.
  readexp(unit, "     VERSION", text);
  std::string last(80, ' ');
  for (;;) {
    // The key is fresh on each pass because readexp stores the key found in it, and a nonblank key
    // would search instead of step.
    std::string key(12, ' ');
    if (readexp(unit, key, text) != 0) break;
    if (fcompare(key, "    HSTRY999") > 0) break;
    last = key + text;
  }
  if (lentrim(last) == 0) {
    next = 1;
    return;
  }
  int n = 0;
  // The number is read from columns 10 to 12: "    HSTRY007" gives 7, so NEXT = 8.
  if (fmtread(last, "(9X,I3)", n) != 0) {
    put(6, " *** ERROR - The history record \"" + last.substr(0, 12) + "\" of the experiment file " + unitfile(unit) +
               " has no record number");
    stop();
  }
  next = n + 1;
  int newpage = 0;
  lncount(lunit, 2, newpage);
  put(lunit, " The last history record is :");
  put(lunit, " " + last);
}

void lstwatch(int ilist) {
  if (ilist != 6) onwritefail(ilist, lstfail);
}

void lstclose(int ilist) {
  if (ilist == 6 || !unitopen(ilist)) return;
  // The name is taken while the unit is still open; a flush failure is reported in preference to a
  // close failure.
  const std::string name = unitfile(ilist);
  int rc = flushunit(ilist);
  int cl = closeunit(ilist);
  if (rc == 0) rc = cl;
  if (rc != 0) lstfailed(name, rc);
}

}  // namespace kvel
