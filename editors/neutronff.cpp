// The neutron scattering-length editor: the coherent scattering length of an ordinary atom
// type, or the tabulated neutron form factor of a special type.
#include <array>
#include <string>
#include <vector>

#include "editors/exprecord.hpp"
#include "editors/fitrecord.hpp"
#include "editors/formfactor.hpp"
#include "editors/formfactor_shared.hpp"
#include "runtime/format.hpp"
#include "runtime/text.hpp"
#include "store/answers.hpp"
#include "store/isam.hpp"

namespace kvel {
namespace {

// The editor's state, kept for the whole run: the atomic weight and scattering length of an
// ordinary type besides what every editor keeps.
struct NeutronState : ffshared::EditorState {
  float ATWT = 0;
  float BLEN = 0;
};
NeutronState neutron;

bool special() { return neutron.T4[0] == 'Q' && neutron.T6[0] == 'Q'; }

std::string t2() { return neutron.T6.substr(0, 2); }
std::string ffstem() { return " FFN  " + t2() + "  "; }
std::string stlstem() { return " STLN " + t2() + "  "; }

void help() {
  say("  <?> - Type this help listing");
  say("  A a - Edit neutron form factor data for atom type \"a\"");
  if (!special()) say("  B   - Change scattering length ");
  say("  L   - List the current values and information");
  if (special()) {
    say("  R   - Read special form factor data from file ");
    say("  P   - Plot special form factor curve");
    say("  U   - Update experiment file with form factor");
  }
  say("  X   - Exit to least squares editing menu");
}

void newtype(int iuexp) {
  ffshared::asktype(neutron.T4, neutron.T6);
  if (special()) {
    ffshared::rdtable(iuexp, ffstem(), stlstem(), neutron.NDAT, neutron.STLO, neutron.FF);
    return;
  }
  neutron.KEY = " AFAC " + neutron.T6;
  neutron.ATWT = 0;
  neutron.BLEN = 0;
  if (readexp(iuexp, neutron.KEY, neutron.TEXT) != 0) {
    fmtwrite(6, "(A)", " Atom " + neutron.T6 + " is not known");
    return;
  }
  if (fmtread(neutron.TEXT, "(F7.0,F6.0)", neutron.ATWT, neutron.BLEN) != 0) ffshared::badrecord(neutron.KEY);
}

// Columns 1-13 of the neutron record are rewritten; the rest stays as it was read. A length
// too wide for its field is asked again on a new line.
void newlength(int iuexp) {
  const float old = neutron.BLEN;
  std::string head;
  for (int flag = 1;; flag = 0) {
    redtrmr("Enter new neutron scattering length", flag, neutron.BLEN);
    const int bad = fitfmt(head, "(F7.2,F6.3)", neutron.ATWT, neutron.BLEN);
    if (bad < 0) break;
    neutron.BLEN = old;
    if (bad == 0) {
      saynofit("The atomic weight", " - nothing written");
      return;
    }
    saynofit("The neutron scattering length", " - try again");
  }
  // A type without its record yet gets one only where the file has room for it.
  const std::vector<std::string> keys{neutron.KEY};
  if (!roomfor(iuexp, keys, "the neutron scattering length is left as it was")) {
    neutron.BLEN = old;
    return;
  }
  setcols(neutron.TEXT, 1, 13, head);
  writexp(iuexp, neutron.KEY, neutron.TEXT);
}

}  // namespace

void edtnff(int iuexp) {
  neutron.start("Neutron scat. fac.");
  bool prompt = false;
  for (;;) {
    if (prompt) {
      redtrmc(special() ? " Neutron form factor editing options - (<?>,A,B,L,P,R,U,X)"
                        : " Neutron form factor editing options - (<?>,A,B,L,X)",
              1, neutron.ANS);
      upcase(neutron.ANS);
    }
    prompt = true;
    const char c = neutron.ANS[0];
    if (c == 'A') {
      newtype(iuexp);
      neutron.ANS = "L";
      prompt = false;
    } else if (c == 'L') {
      if (special())
        ffshared::listtable(neutron.NDAT, neutron.STLO, neutron.FF);
      else
        fmtwrite(6, "(A,F6.3)", " The current neutron scattering length is", neutron.BLEN);
    } else if (c == 'B' && !special()) {
      newlength(iuexp);
    } else if (c == 'R' && special()) {
      ffread(false, neutron.NDAT, neutron.STLO, neutron.FF);
    } else if (c == 'P' && special()) {
      if (neutron.NDAT == 0)
        say(" No form factor table present");
      else
        ffshared::plot(neutron.NDAT, neutron.STLO, neutron.FF, neutron.STLO[0], neutron.STLO[neutron.NDAT - 1], 0, {},
                       {}, 5, "Neutron form factor for " + neutron.T6, "Special curve", neutron.XLAB, neutron.YLAB);
    } else if (c == 'U' && special()) {
      ffshared::wrtable(iuexp, ffstem(), stlstem(), neutron.NDAT, neutron.STLO, neutron.FF);
    } else if (c == 'X') {
      return;
    } else {
      if (c != '?' && c != ' ') fmtwrite(6, "(3A)", " *** Illegal option - ", neutron.ANS, " - try again ***");
      help();
    }
  }
}

}  // namespace kvel
