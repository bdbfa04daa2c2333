#include "editors/solvent.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "editors/constraint.hpp"
#include "editors/exprecord.hpp"
#include "editors/fitrecord.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/answers.hpp"
#include "store/isam.hpp"
#include "store/keys.hpp"

namespace kvel {
namespace {

// The editor's state, kept for the whole run.
struct SolventState {
  int NHST = 0;
  std::array<std::string, MAXHST> HTYP = [] {
    std::array<std::string, MAXHST> a;
    a.fill(std::string(4, ' '));
    return a;
  }();
  int IHST = 0;
  std::string HTYPE = std::string(4, ' ');
  std::array<float, 2> FSOLV{};
  std::string IREF = "NN";
  int IDAMP = 0;
  int ITYP = 0;     // type-ahead flag of the menu prompt
  int LASTHST = 1;  // the number newhst accepted last
};
SolventState solvent;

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
  solvent.FSOLV = {0.0f, 0.0f};
  solvent.IREF = "NN";
  solvent.IDAMP = 0;
  std::string text(68, ' ');
  const std::string key = fsolvkey(solvent.IHST);
  if (readexp(iuexp, key, text) != 0) return;
  if (fmtread(text, "(2F10.0,3X,A,I5)", solvent.FSOLV[0], solvent.FSOLV[1], solvent.IREF, solvent.IDAMP) != 0)
    badrecord(key);
  if (solvent.IREF == "  ") solvent.IREF = "NN";
}

// The record text of the current values; -1, or the index of the value too wide for its field.
int fsolvrecord(std::string& text) {
  return fitfmt(text, FSOLVOUT, solvent.FSOLV[0], solvent.FSOLV[1], solvent.IREF, solvent.IDAMP);
}

// The values entered have been checked by their questions; only a value read from a damaged
// record can still be too wide. A histogram without the record yet gets it only where the file
// has room for it; refused, the values return to the file's.
void writefsolv(int iuexp) {
  std::string text;
  const int bad = fsolvrecord(text);
  const std::vector<std::string> keys{fsolvkey(solvent.IHST)};
  if (bad < 0) {
    if (roomfor(iuexp, keys, "the solvent values are left as they were"))
      writexp(iuexp, keys[0], text);
    else
      readfsolv(iuexp);  // the listing shows what the file holds
  } else
    saynofit(bad == 0 ? "Asolv" : "Usolv", " - nothing written");
}

void listvalues(int iuexp) {
  wrhnam(iuexp, solvent.IHST, solvent.HTYPE);
  say("   Asolv     Usolv    ref.flag damp");
  fmtwrite(6, "(1X,2F10.3,7X,A,I5)", solvent.FSOLV[0], solvent.FSOLV[1], solvent.IREF, solvent.IDAMP);
}

// Asolv (i = 0) or Usolv (i = 1); a value too wide for its field is asked again on a new line.
void askvalue(std::string_view prompt, int flag, int i) {
  askstorable(prompt, flag, solvent.FSOLV[i], i == 0 ? "Asolv" : "Usolv", [i] {
    std::string text;
    return fsolvrecord(text) != i;
  });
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

// A number from columns of a histogram record read by layout; a missing record reads as 0.
template <class... A>
void readnumbers(int iuexp, const std::string& key, std::string_view layout, A&... a) {
  std::string text(68, ' ');
  readexp(iuexp, key, text);
  if (fmtread(text, layout, a...) != 0) badrecord(key);
}

}  // namespace

void edtsolv(int iuexp) {
  say(" Editing solvent scattering factors");
  rdhtyp(iuexp, solvent.NHST, solvent.HTYP);
  if (solvent.NHST <= 0) {
    say(" *** There are no histograms in this experiment - no solvent scattering to edit");
    return;
  }
  solvent.IHST = 0;
  nexthst(solvent.NHST, solvent.HTYP, solvent.IHST);
  bool keep = true;  // H keeps the current histogram: at entry and after N
  std::string opt = "H";
  for (;;) {
    if (opt == "H") {
      if (!keep) newhst(solvent.NHST, solvent.HTYP, solvent.IHST);
      keep = false;
      solvent.HTYPE = fixed(solvent.HTYP[solvent.IHST - 1], 4);
      readfsolv(iuexp);
      opt = "L";  // H goes on with L, so that "," at the menu lists again
      continue;
    } else if (opt == "L") {
      listvalues(iuexp);
    } else if (opt == "C") {
      askvalue("Enter Asolv & Usolv", 0, 0);
      askvalue("Enter Usolv", 1, 1);
      writefsolv(iuexp);
      opt = "L";  // C goes on with L, so that "," at the menu lists again
      continue;
    } else if (opt == "D") {
      setdamp("Fsolv", solvent.IDAMP);
      writefsolv(iuexp);
    } else if (opt == "V") {
      if (askflag("Enter refinement flag for Asolv and Usolv (Y/<N>)", solvent.IREF[0]))
        askflag("Enter refinement flag for Usolv (Y/<N>)", solvent.IREF[1]);
      writefsolv(iuexp);
    } else if (opt == "K") {
      edtcnhst(iuexp, solvent.NHST, solvent.HTYP, "FS1 ", "Asolv");
      edtcnhst(iuexp, solvent.NHST, solvent.HTYP, "FS2 ", "Usolv");
    } else if (opt == "N") {
      nextphst(solvent.NHST, solvent.HTYP, solvent.IHST);
      keep = true;
      opt = "H";
      continue;
    } else if (opt == "X") {
      return;
    } else {
      if (opt != "?" && opt != " ") fmtwrite(6, "(3A)", " *** Illegal option - ", opt, " - try again ***");
      help();
      solvent.ITYP = 0;
    }
    redtrmc(" Solvent scattering correction editing options - (<?>,C,D,H,K,L,N,V,X)", solvent.ITYP, opt);
    upcase(opt);
    solvent.ITYP = 1;
  }
}

void newhst(int nhst, std::span<const std::string> htyp, int& ihst) {
  (void)htyp;
  if (nhst <= 0) return;  // nothing could ever be accepted
  int flag = 1;
  for (;;) {
    int n = solvent.LASTHST;
    redtrmi(" Enter histogram number", flag, n);
    flag = 0;
    if (n >= 1 && n <= nhst) {
      solvent.LASTHST = n;
      ihst = n;
      say(" New histogram selected");
      return;
    }
    say(" Histogram number out of range");
  }
}

void nexthst(int nhst, std::span<const std::string> htyp, int& ihst) {
  const int n = tablesize(nhst, htyp);
  if (n == 0) return;
  for (int step = 1; step <= n; ++step) {
    ihst = std::max(ihst, 0) + 1;
    if (ihst > n) {
      ihst = 1;
      say(" **** No more histograms available ****");
    }
    if (status(htyp[ihst - 1]) != '*') return;
  }
}

void nextphst(int nhst, std::span<const std::string> htyp, int& ihst) {
  const int n = tablesize(nhst, htyp);
  if (n == 0) return;
  for (int call = 1; call <= n; ++call) {
    nexthst(nhst, htyp, ihst);
    if (!htyp[ihst - 1].empty() && htyp[ihst - 1][0] == 'P') return;
  }
}

void setdamp(std::string_view name, int& idamp) {
  const std::string prompt = "Enter new " + std::string(name.substr(0, std::min<std::size_t>(name.size(), 40))) +
                             " damping factor (0 to 9)";
  int flag = 1;
  for (;;) {
    int d = idamp;
    redtrmi(prompt, flag, d);
    if (d >= 0 && d <= 9) {
      idamp = d;
      return;
    }
    flag = 0;
  }
}

void wrhnam(int iuexp, int ihst, std::string_view htype) {
  const std::string code = fixed(htype, 4);
  const std::string hst = hstkey(ihst);
  std::string text(68, ' ');
  readexp(iuexp, fmt("(A,I2,A)", "HST ", ihst, "  HNAM"), text);
  const std::string title = fixed(cols(text, 3, 62), 60);
  const std::string kind = code.substr(0, 3);
  int bank = 0;
  if (kind == "PNT" || kind == "PXE") {
    readnumbers(iuexp, hst + " BANK ", "(I5)", bank);
    float tth = 0.0f;
    if (code[2] == 'T')
      readnumbers(iuexp, hst + "BNKPAR", "(10X,F10.0)", tth);
    else
      readnumbers(iuexp, hst + " ICONS", "(F10.0)", tth);
    fmtwrite(6, "(' Histogram no. ',I3,' Bank no.',I3,' Two-theta = ',F8.2,/,' Title: ',A)", ihst, bank, tth, title);
  } else if (kind == "PNC") {
    readnumbers(iuexp, hst + " BANK ", "(I5)", bank);
    float lam = 0.0f;
    readnumbers(iuexp, hst + " ICONS", "(F10.0)", lam);
    fmtwrite(6, "(' Histogram no. ',I3,' Bank no.',I3,' Lambda = ',F8.5,/,' Title: ',A)", ihst, bank, lam, title);
  } else if (kind == "PXC") {
    readnumbers(iuexp, hst + " BANK ", "(I5)", bank);
    float lam1 = 0.0f;
    float lam2 = 0.0f;
    readnumbers(iuexp, hst + " ICONS", "(2F10.0)", lam1, lam2);
    fmtwrite(6, "(' Histogram no. ',I3,' Bank no.',I3,' Lambda1,lambda2 = ',2F8.5,/,' Title: ',A)", ihst, bank,
             lam1, lam2, title);
  } else {
    fmtwrite(6, "(' Histogram no. ',I3,/,' Title: ',A)", ihst, title);
  }

  const char c1 = code[0];
  const char c4 = code[3];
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
