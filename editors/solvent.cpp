#include "editors/solvent.hpp"

#include <algorithm>
#include <array>

#include "editors/constraint.hpp"
#include "editors/fitrecord.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/answers.hpp"
#include "store/isam.hpp"
#include "store/keys.hpp"
#include "store/utils.hpp"

namespace kvel {
namespace {

// The editor's state, kept for the whole run.
int NHST = 0;
std::array<std::string, MAXHST> HTYP = [] {
  std::array<std::string, MAXHST> a;
  a.fill(std::string(4, ' '));
  return a;
}();
int IHST = 0;
std::string HTYPE(4, ' ');
std::array<float, 2> FSOLV{};
std::string IREF = "NN";
int IDAMP = 0;
int ITYP = 0;       // type-ahead flag of the menu prompt
int LASTHST = 1;    // the number newhst accepted last

const char* const FSOLVOUT = "(2F10.3,3X,A,I5)";


[[noreturn]] void badrecord(std::string_view key) {
  say(" *** ERROR - Histogram record \"" + std::string(trimmed(key)) + "\" does not fit its layout");
  stop();
}

// Column 4 of a type code: the histogram's status.
char status(std::string_view htype) { return htype.size() >= 4 ? htype[3] : ' '; }

int tablesize(int nhst, std::span<const std::string> htyp) {
  return std::clamp(nhst, 0, static_cast<int>(htyp.size()));
}

std::string fsolvkey(int ihst) { return hstkey(ihst) + "FSOLV "; }

void readfsolv(int iuexp) {
  FSOLV = {0.0f, 0.0f};
  IREF = "NN";
  IDAMP = 0;
  std::string text(68, ' ');
  const std::string key = fsolvkey(IHST);
  if (readexp(iuexp, key, text) != 0) return;
  if (fmtread(text, "(2F10.0,3X,A,I5)", FSOLV[0], FSOLV[1], IREF, IDAMP) != 0) badrecord(key);
  if (IREF == "  ") IREF = "NN";
}

// The record text of the current values; -1, or the index of the value too wide for its field.
int fsolvrecord(std::string& text) { return fitfmt(text, FSOLVOUT, FSOLV[0], FSOLV[1], IREF, IDAMP); }

// The values entered have been checked by their questions; only a value read from a damaged
// record can still be too wide.
void writefsolv(int iuexp) {
  std::string text;
  const int bad = fsolvrecord(text);
  if (bad < 0)
    writexp(iuexp, fsolvkey(IHST), text);
  else
    saynofit(bad == 0 ? "Asolv" : "Usolv", " - nothing written");
}

void listvalues(int iuexp) {
  wrhnam(iuexp, IHST, HTYPE);
  say("   Asolv     Usolv    ref.flag damp");
  fmtwrite(6, "(1X,2F10.3,7X,A,I5)", FSOLV[0], FSOLV[1], IREF, IDAMP);
}

// Asolv (I = 0) or Usolv (I = 1); a value too wide for its field is asked again on a new line.
void askvalue(std::string_view prompt, int flag, int i) {
  const float old = FSOLV[i];
  std::string text;
  for (;;) {
    redtrmr(prompt, flag, FSOLV[i]);
    if (fsolvrecord(text) != i) return;
    saynofit(i == 0 ? "Asolv" : "Usolv", " - try again");
    FSOLV[i] = old;
    flag = 0;
  }
}

// One refinement flag: "/" keeps it; any other answer's first character replaces it.
bool askflag(std::string_view prompt, char& flag) {
  std::string ans(1, flag);
  redtrmc(prompt, 1, ans);
  upcase(ans);
  if (ans == "/") return false;
  flag = ans[0];
  return true;
}

void help() {
  say(" Solvent scattering correction editing options");
  say("  <?> - Type this help listing");
  say("  C   - Change solvent scat. facs.");
  say("  D   - Change damping factors");
  say("  H m - Select new histogram \"m\"");
  say("  K t - Set constraints on solvent scat. facs.");
  say("  L   - List the current values and refinement flags");
  say("  N   - Select next histogram");
  say("  V   - Set refinement flags");
  say("  X   - Exit to overall parameter editing menu");
}

// A number from columns of a histogram record read by LAYOUT; a missing record reads as 0.
template <class... A>
void readnumbers(int iuexp, const std::string& key, std::string_view layout, A&... a) {
  std::string text(68, ' ');
  readexp(iuexp, key, text);
  if (fmtread(text, layout, a...) != 0) badrecord(key);
}

}  // namespace

void edtsolv(int IUEXP) {
  say(" Editing solvent scattering factors");
  rdhtyp(IUEXP, NHST, HTYP);
  if (NHST <= 0) {
    say(" *** There are no histograms in this experiment - no solvent scattering to edit");
    return;
  }
  IHST = 0;
  nexthst(NHST, HTYP, IHST);
  bool keep = true;  // H keeps the current histogram: at entry and after N
  std::string opt = "H";
  for (;;) {
    if (opt == "H") {
      if (!keep) newhst(NHST, HTYP, IHST);
      keep = false;
      HTYPE = fixed(HTYP[IHST - 1], 4);
      readfsolv(IUEXP);
      opt = "L";  // H goes on with L, so that "," at the menu lists again
      continue;
    } else if (opt == "L") {
      listvalues(IUEXP);
    } else if (opt == "C") {
      askvalue("Enter Asolv & Usolv", 0, 0);
      askvalue("Enter Usolv", 1, 1);
      writefsolv(IUEXP);
      opt = "L";  // C goes on with L, so that "," at the menu lists again
      continue;
    } else if (opt == "D") {
      setdamp("Fsolv", IDAMP);
      writefsolv(IUEXP);
    } else if (opt == "V") {
      if (askflag("Enter refinement flag for Asolv and Usolv (Y/<N>)", IREF[0]))
        askflag("Enter refinement flag for Usolv (Y/<N>)", IREF[1]);
      writefsolv(IUEXP);
    } else if (opt == "K") {
      edtcnhst(IUEXP, NHST, HTYP, "FS1 ", "Asolv");
      edtcnhst(IUEXP, NHST, HTYP, "FS2 ", "Usolv");
    } else if (opt == "N") {
      nextphst(NHST, HTYP, IHST);
      keep = true;
      opt = "H";
      continue;
    } else if (opt == "X") {
      return;
    } else {
      if (opt != "?" && opt != " ") fmtwrite(6, "(3A)", " *** Illegal option - ", opt, " - try again ***");
      help();
      ITYP = 0;
    }
    redtrmc(" Solvent scattering correction editing options - (<?>,C,D,H,K,L,N,V,X)", ITYP, opt);
    upcase(opt);
    ITYP = 1;
  }
}

void newhst(int NHST, std::span<const std::string> HTYP, int& IHST) {
  (void)HTYP;
  if (NHST <= 0) return;  // nothing could ever be accepted
  int flag = 1;
  for (;;) {
    int n = LASTHST;
    redtrmi(" Enter histogram number", flag, n);
    flag = 0;
    if (n >= 1 && n <= NHST) {
      LASTHST = n;
      IHST = n;
      say(" New histogram selected");
      return;
    }
    say(" Histogram number out of range");
  }
}

void nexthst(int NHST, std::span<const std::string> HTYP, int& IHST) {
  const int n = tablesize(NHST, HTYP);
  if (n == 0) return;
  for (int step = 1; step <= n; ++step) {
    IHST = std::max(IHST, 0) + 1;
    if (IHST > n) {
      IHST = 1;
      say(" **** No more histograms available ****");
    }
    if (status(HTYP[IHST - 1]) != '*') return;
  }
}

void nextphst(int NHST, std::span<const std::string> HTYP, int& IHST) {
  const int n = tablesize(NHST, HTYP);
  if (n == 0) return;
  for (int call = 1; call <= n; ++call) {
    nexthst(NHST, HTYP, IHST);
    if (!HTYP[IHST - 1].empty() && HTYP[IHST - 1][0] == 'P') return;
  }
}

void setdamp(std::string_view NAME, int& IDAMP) {
  const std::string prompt = "Enter new " + std::string(NAME.substr(0, std::min<std::size_t>(NAME.size(), 40))) +
                             " damping factor (0 to 9)";
  int flag = 1;
  for (;;) {
    int d = IDAMP;
    redtrmi(prompt, flag, d);
    if (d >= 0 && d <= 9) {
      IDAMP = d;
      return;
    }
    flag = 0;
  }
}

void wrhnam(int IUEXP, int IHST, std::string_view HTYPE) {
  const std::string htype = fixed(HTYPE, 4);
  const std::string hst = hstkey(IHST);
  std::string text(68, ' ');
  readexp(IUEXP, fmt("(A,I2,A)", "HST ", IHST, "  HNAM"), text);
  const std::string title = fixed(cols(text, 3, 62), 60);
  const std::string kind = htype.substr(0, 3);
  int bank = 0;
  if (kind == "PNT" || kind == "PXE") {
    readnumbers(IUEXP, hst + " BANK ", "(I5)", bank);
    float tth = 0.0f;
    if (htype[2] == 'T')
      readnumbers(IUEXP, hst + "BNKPAR", "(10X,F10.0)", tth);
    else
      readnumbers(IUEXP, hst + " ICONS", "(F10.0)", tth);
    fmtwrite(6, "(' Histogram no. ',I3,' Bank no.',I3,' Two-theta = ',F8.2,/,' Title: ',A)", IHST, bank, tth, title);
  } else if (kind == "PNC") {
    readnumbers(IUEXP, hst + " BANK ", "(I5)", bank);
    float lam = 0.0f;
    readnumbers(IUEXP, hst + " ICONS", "(F10.0)", lam);
    fmtwrite(6, "(' Histogram no. ',I3,' Bank no.',I3,' Lambda = ',F8.5,/,' Title: ',A)", IHST, bank, lam, title);
  } else if (kind == "PXC") {
    readnumbers(IUEXP, hst + " BANK ", "(I5)", bank);
    float lam1 = 0.0f;
    float lam2 = 0.0f;
    readnumbers(IUEXP, hst + " ICONS", "(2F10.0)", lam1, lam2);
    fmtwrite(6, "(' Histogram no. ',I3,' Bank no.',I3,' Lambda1,lambda2 = ',2F8.5,/,' Title: ',A)", IHST, bank,
             lam1, lam2, title);
  } else {
    fmtwrite(6, "(' Histogram no. ',I3,/,' Title: ',A)", IHST, title);
  }

  const char c1 = htype[0];
  const char c4 = htype[3];
  if (c4 == ' ') {
    say(" **** Histogram will be used in least-squares");
  } else if (c4 == '*') {
    say(" **** Histogram will not be used in least-squares");
  } else if (c1 == 'P') {
    say(" Histogram is not ready to be used in least-squares");
    if (c4 == 'R') say(" Histogram needs to be processed by GRIDSET");
    if (c4 == 'E') say(" Minimum d-spacing must be set before processing by GRIDSET");
    if (c4 == 'X') say(" Histogram is the VICTIM of an aborted GRIDSET run");
  } else if (c1 == 'S') {
    switch (c4) {
      case 'R': say(" Histogram needs to be processed by ATTNU"); break;
      case 'F': say(" Histogram peak positions have been determined by SPOTTR"); break;
      case 'G': say(" Histogram peak positions determined by SPOTTR, but will NOT be used"); break;
      case 'I': say(" Histogram intensity data has been generated with BOXSUMMER"); break;
      case 'N': say(" New SCD histogram which has not been processed with either SPOTTR or BOXSUMMER"); break;
      case 'X': say(" Histogram is the VICTIM of an aborted ATTNU run"); break;
      default: break;
    }
  }
}

}  // namespace kvel
