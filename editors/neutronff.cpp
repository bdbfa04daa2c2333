// The neutron scattering-length editor: the coherent scattering length of an ordinary atom
// type, or the tabulated neutron form factor of a special type.
#include <array>
#include <string>

#include "crystal/atomtype.hpp"
#include "editors/fitrecord.hpp"
#include "editors/formfactor.hpp"
#include "editors/formfactor_shared.hpp"
#include "runtime/format.hpp"
#include "runtime/text.hpp"
#include "store/answers.hpp"
#include "store/isam.hpp"
#include "store/utils.hpp"

namespace kvel {
namespace {


// The editor's state, kept for the whole run.
int NDAT = 0;
std::string ANS(1, 'A');
std::string T4(4, ' ');
std::string T6(6, ' ');
float ATWT = 0;
float BLEN = 0;
std::string KEY(12, ' ');
std::string TEXT(68, ' ');
std::array<float, MAXFFDAT> STLO{}, FF{};
std::string XLAB(25, ' '), YLAB(25, ' ');

bool special() { return T4[0] == 'Q' && T6[0] == 'Q'; }

std::string t2() { return T6.substr(0, 2); }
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
  std::string atyp(8, ' ');
  redtrmc(" Enter atom type (QA,.. for special)", 1, atyp);
  upcase(atyp);
  atfftyp(atyp, T4, T6);
  if (special()) {
    ffshared::rdtable(iuexp, ffstem(), stlstem(), NDAT, STLO, FF);
    return;
  }
  KEY = " AFAC " + T6;
  ATWT = 0;
  BLEN = 0;
  if (readexp(iuexp, KEY, TEXT) != 0) {
    fmtwrite(6, "(A)", " Atom " + T6 + " is not known");
    return;
  }
  if (fmtread(TEXT, "(F7.0,F6.0)", ATWT, BLEN) != 0) ffshared::badrecord(KEY);
}

// Columns 1-13 of the neutron record are rewritten; the rest stays as it was read. A length
// too wide for its field is asked again on a new line.
void newlength(int iuexp) {
  const float old = BLEN;
  std::string head;
  for (int flag = 1;; flag = 0) {
    redtrmr("Enter new neutron scattering length", flag, BLEN);
    const int bad = fitfmt(head, "(F7.2,F6.3)", ATWT, BLEN);
    if (bad < 0) break;
    BLEN = old;
    if (bad == 0) {
      saynofit("The atomic weight", " - nothing written");
      return;
    }
    saynofit("The neutron scattering length", " - try again");
  }
  setcols(TEXT, 1, 13, head);
  writexp(iuexp, KEY, TEXT);
}

}  // namespace

void edtnff(int IUEXP) {
  NDAT = 0;
  ANS = "A";
  T4 = std::string(4, ' ');
  XLAB = fixed("Sin(\\gH/\\gl)", 25);
  YLAB = fixed("Neutron scat. fac.", 25);
  bool prompt = false;
  for (;;) {
    if (prompt) {
      redtrmc(special() ? " Neutron form factor editing options - (<?>,A,B,L,P,R,U,X)"
                        : " Neutron form factor editing options - (<?>,A,B,L,X)",
              1, ANS);
      upcase(ANS);
    }
    prompt = true;
    const char c = ANS[0];
    if (c == 'A') {
      newtype(IUEXP);
      ANS = "L";
      prompt = false;
    } else if (c == 'L') {
      if (special())
        ffshared::listtable(NDAT, STLO, FF);
      else
        fmtwrite(6, "(A,F6.3)", " The current neutron scattering length is", BLEN);
    } else if (c == 'B' && !special()) {
      newlength(IUEXP);
    } else if (c == 'R' && special()) {
      ffread(false, NDAT, STLO, FF);
    } else if (c == 'P' && special()) {
      if (NDAT == 0)
        say(" No form factor table present");
      else
        ffshared::plot(NDAT, STLO, FF, STLO[0], STLO[static_cast<std::size_t>(NDAT - 1)], 0, {}, {}, 5,
                       "Neutron form factor for " + T6, "Special curve", XLAB, YLAB);
    } else if (c == 'U' && special()) {
      ffshared::wrtable(IUEXP, ffstem(), stlstem(), NDAT, STLO, FF);
    } else if (c == 'X') {
      return;
    } else {
      if (c != '?' && c != ' ') fmtwrite(6, "(3A)", " *** Illegal option - ", ANS, " - try again ***");
      help();
    }
  }
}

}  // namespace kvel
