// The form-factor menu and the X-ray form-factor editor.
#include "editors/formfactor.hpp"

#include <array>
#include <string>

#include "crystal/atomtype.hpp"
#include "editors/fitrecord.hpp"
#include "editors/formfactor_shared.hpp"
#include "editors/solvent.hpp"
#include "runtime/format.hpp"
#include "runtime/text.hpp"
#include "store/answers.hpp"
#include "store/isam.hpp"
#include "store/utils.hpp"

namespace kvel {
namespace {


// The X-ray editor's state, kept for the whole run.
int NDAT = 0;
std::string ANS(1, 'A');
std::string T4(4, ' ');
std::string T6(6, ' ');
std::array<float, 9> XFAC{};
std::string KEY(12, ' ');
std::string TEXT(68, ' ');
std::array<float, MAXFFDAT> STLO{}, FF{};
std::array<float, MAXFFDAT> STLC{}, YC{};
std::string XLAB(25, ' '), YLAB(25, ' ');

const char* const XFACIO = "(9F7.4)";

bool special() { return T4[0] == 'Q'; }

std::string ffstem() { return " FFX  " + T4; }
std::string stlstem() { return " STLX " + T4; }

void menuhelp() {
  say("  <?> - Type this help listing");
  say("  M   - Edit magnetic form factor info");
  say("  N a _ Edit the neutron scattering length of atom type \"a\"");
  say("  R   - Edit X-ray form factor info");
  say("  S   - Edit solvent scattering info");
  say("  X   - Exit to least squares menu");
}

void xrayhelp() {
  say("  <?> - Type this help listing");
  say("  A a - Edit X-ray form factor data for atom type \"a\"");
  if (!special()) say("  C   - Change values of coefficients ");
  say("  E   - Edit form factor data");
  if (!special() && NDAT > 0) say("  F   - Fit form factor coeffs. to data");
  say("  L   - List the current values and information");
  say("  R   - Read form factor data from file ");
  say("  P   - Plot form factor curve");
  say("  U   - Update experiment file with form factor");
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
  KEY = " AFAC " + T4 + "  ";
  if (readexp(iuexp, KEY, TEXT) != 0) fmtwrite(6, "(3A)", " Atom ", T4, " not known - a new type will be defined");
  XFAC.fill(0.0f);
  if (fmtread(TEXT, XFACIO, XFAC) != 0) ffshared::badrecord(KEY);
}

void listcoeffs() {
  if (special()) {
    ffshared::listtable(NDAT, STLO, FF);
    return;
  }
  say(" F-factor is expressed in the form : ");
  say(" A(I)*EXP(-B(I)*SQ) + C , I=1 to 4");
  say(" where SQ is (Sin theta/lambda)**2 ");
  const float f0 = XFAC[0] + XFAC[2] + XFAC[4] + XFAC[6] + XFAC[8];
  fmtwrite(6,
           "(' X-ray form-factor coeffs.  for ',A,' are',/,' A1,B1,A2,B2  =',4F10.5,/,' A3,B3,A4,B4,C=',5F10.5,/,"
           "' ff(0) = ',F10.5)",
           T4.substr(0, 2), XFAC, f0);
}

void changecoeffs() {
  static const char* const prompts[9] = {" Enter A(1) & B(1)", " Enter B(1)", " Enter A(2) & B(2)",
                                         " Enter B(2)",        " Enter A(3) & B(3)", " Enter B(3)",
                                         " Enter A(4) & B(4)", " Enter B(4)", " Enter C"};
  for (int j = 0; j < 9; ++j) redtrmr(prompts[j], j % 2 == 0 ? -1 : 1, XFAC[static_cast<std::size_t>(j)]);
}

void update(int iuexp) {
  if (special()) {
    ffshared::wrtable(iuexp, ffstem(), stlstem(), NDAT, STLO, FF);
    return;
  }
  KEY = " AFAC " + T4 + "  ";
  std::string rec;
  const int bad = fitfmt(rec, XFACIO, XFAC);
  if (bad < 0)
    writexp(iuexp, KEY, rec);
  else
    saynofit(std::string("Coefficient ") + ffshared::COEFFNAMES[bad], " - nothing written");
}

void plotff() {
  if (special()) {
    if (NDAT == 0) {
      say(" No form factor table present");
      return;
    }
    ffshared::plot(NDAT, STLO, FF, STLO[0], STLO[static_cast<std::size_t>(NDAT - 1)], 0, {}, {}, 5,
                   "X-ray form factor for " + T4, "Special curve", XLAB, YLAB);
    return;
  }
  for (int i = 1; i <= 100; ++i) {
    const auto k = static_cast<std::size_t>(i - 1);
    STLC[k] = 0.02f * static_cast<float>(i - 1);
    YC[k] = ffshared::ffval(XFAC, STLC[k]);
  }
  if (NDAT == 0)
    ffshared::plot(100, STLC, YC, STLC[0], STLC[99], 0, {}, {}, 5, "X-ray form factor for " + T4, "Calculated curve",
                   XLAB, YLAB);
  else
    ffshared::plot(100, STLC, YC, 0.0f, STLC[99], NDAT, std::span<const float>(STLO).first(static_cast<std::size_t>(NDAT)),
                   std::span<const float>(FF).first(static_cast<std::size_t>(NDAT)), 4, "X-ray form factor for " + T4,
                   "Observed values and calculated curve", XLAB, YLAB);
}

}  // namespace

void edtff(int IUEXP) {
  std::string ans(1, ' ');
  for (;;) {
    redtrmc(" Form factor editing options - (<?>,M,N,R,S,X)", 1, ans);
    upcase(ans);
    switch (ans[0]) {
      case 'M': edtmff(IUEXP); break;
      case 'N': edtnff(IUEXP); break;
      case 'R': edtxff(IUEXP); break;
      case 'S': edtsolv(IUEXP); break;
      case 'X': return;
      default:
        if (ans != "?" && ans != " ") fmtwrite(6, "(3A)", " *** Illegal option - ", ans, " - try again ***");
        menuhelp();
    }
  }
}

void edtxff(int IUEXP) {
  NDAT = 0;
  ANS = "A";
  T4 = std::string(4, ' ');
  XLAB = fixed("Sin(\\gH/\\gl)", 25);
  YLAB = fixed("X-ray scat. fac.", 25);
  bool prompt = false;
  for (;;) {
    if (prompt) {
      if (special())
        redtrmc(" X-ray form factor editing options - (<?>,A,E,L,P,R,U,X)", 1, ANS);
      else if (NDAT == 0)
        redtrmc(" X-ray form factor editing options - (<?>,A,C,E,L,P,R,U,X)", 1, ANS);
      else
        redtrmc(" X-ray form factor editing options - (<?>,A,C,E,F,L,P,R,U,X)", 1, ANS);
      upcase(ANS);
    }
    prompt = true;
    const char c = ANS[0];
    if (c == 'A') {
      newtype(IUEXP);
    } else if (c == 'C' && !special()) {
      changecoeffs();
    } else if (c == 'E') {
      edtffdat(NDAT, STLO, FF);
    } else if (c == 'F' && !special() && NDAT > 0) {
      fitff(NDAT, std::span<const float>(STLO).first(static_cast<std::size_t>(NDAT)),
            std::span<const float>(FF).first(static_cast<std::size_t>(NDAT)), XFAC);
    } else if (c == 'L') {
      listcoeffs();
    } else if (c == 'R') {
      ffread(false, NDAT, STLO, FF);
    } else if (c == 'P') {
      plotff();
    } else if (c == 'U') {
      update(IUEXP);
    } else if (c == 'X') {
      return;
    } else {
      if (c != '?' && c != ' ') fmtwrite(6, "(3A)", " *** Illegal option - ", ANS, " - try again ***");
      xrayhelp();
    }
    // The coefficients are listed at once after a new type, a change and a fit.
    if (c == 'A' || c == 'C' || c == 'F') {
      ANS = "L";
      prompt = false;
    }
  }
}

}  // namespace kvel
