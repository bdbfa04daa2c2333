// The form-factor menu and the X-ray form-factor editor.
#include "editors/formfactor.hpp"

#include <array>
#include <string>
#include <vector>

#include "editors/exprecord.hpp"
#include "editors/fitrecord.hpp"
#include "editors/formfactor_shared.hpp"
#include "editors/solvent.hpp"
#include "runtime/format.hpp"
#include "runtime/text.hpp"
#include "store/answers.hpp"
#include "store/isam.hpp"

namespace kvel {
namespace {

// The X-ray editor's state, kept for the whole run: the coefficients of the type and the
// calculated curve besides what every editor keeps.
struct XrayState : ffshared::EditorState {
  // The nine coefficients A1, B1, A2, B2, A3, B3, A4, B4, C in the order of the AFAC record. start
  // leaves them alone, so they persist between calls until newtype clears them.
  std::array<float, 9> XFAC{};
  // The calculated curve that plotff fills: 100 points from s = 0 to 1.98.
  std::array<float, MAXFFDAT> STLC{}, YC{};
};
// There is one instance for the whole run, so each entry to edtxff sees what the previous call
// left, apart from the fields that start resets.
XrayState xray;

// Nine fields 7 wide with 4 decimals. update writes through fitfmt, so a coefficient such as
// 123.4567, which needs 8 characters at F7.4, is written as 123.457 at F7.3 rather than as
// asterisks.
const char* const XFACIO = "(9F7.4)";

// A type whose code begins with Q keeps a table of points instead of coefficients, so C and F are
// neither offered nor accepted for it.
bool special() { return xray.T4[0] == 'Q'; }

// Each stem is 6 + 4 = 10 characters; rdtable and wrtable append two blanks or a two-digit record
// number to make a 12-character key.
std::string ffstem() { return " FFX  " + xray.T4; }
std::string stlstem() { return " STLX " + xray.T4; }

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
  if (!special() && xray.NDAT > 0) say("  F   - Fit form factor coeffs. to data");
  say("  L   - List the current values and information");
  say("  R   - Read form factor data from file ");
  say("  P   - Plot form factor curve");
  say("  U   - Update experiment file with form factor");
  say("  X   - Exit to least squares editing menu");
}

void newtype(int iuexp) {
  ffshared::asktype(xray.T4, xray.T6);
  if (special()) {
    ffshared::rdtable(iuexp, ffstem(), stlstem(), xray.NDAT, xray.STLO, xray.FF);
    return;
  }
  // The key is 6 + 4 + 2 = 12 characters, the length KEY is given in EditorState.
  xray.KEY = " AFAC " + xray.T4 + "  ";
  if (readexp(iuexp, xray.KEY, xray.TEXT) != 0)
    fmtwrite(6, "(3A)", " Atom ", xray.T4, " not known - a new type will be defined");
  // The coefficients are cleared before the parse, so nothing from the previously edited type
  // carries over. A record that does not parse by XFACIO stops the run through badrecord.
  xray.XFAC.fill(0.0f);
  if (fmtread(xray.TEXT, XFACIO, xray.XFAC) != 0) ffshared::badrecord(xray.KEY);
}

void listcoeffs() {
  if (special()) {
    ffshared::listtable(xray.NDAT, xray.STLO, xray.FF);
    return;
  }
  say(" F-factor is expressed in the form : ");
  say(" A(I)*EXP(-B(I)*SQ) + C , I=1 to 4");
  say(" where SQ is (Sin theta/lambda)**2 ");
  // At s = 0 each exp term is 1, so ff(0) is the sum of A1 to A4 (even indices 0 to 6) plus C
  // (index 8).
  const float f0 = xray.XFAC[0] + xray.XFAC[2] + xray.XFAC[4] + xray.XFAC[6] + xray.XFAC[8];
  // The whole array is consumed in order: four values fill the A1..B2 line and five fill the A3..C
  // line.
  fmtwrite(6,
           "(' X-ray form-factor coeffs.  for ',A,' are',/,' A1,B1,A2,B2  =',4F10.5,/,' A3,B3,A4,B4,C=',5F10.5,/,"
           "' ff(0) = ',F10.5)",
           xray.T4.substr(0, 2), xray.XFAC, f0);
}

void changecoeffs() {
  static const char* const prompts[9] = {" Enter A(1) & B(1)", " Enter B(1)", " Enter A(2) & B(2)",
                                         " Enter B(2)",        " Enter A(3) & B(3)", " Enter B(3)",
                                         " Enter A(4) & B(4)", " Enter B(4)", " Enter C"};
  // Even entries, which ask for A together with B, and the final C use flag -1; the B-only prompts
  // use flag 1.
  for (int j = 0; j < 9; ++j) redtrmr(prompts[j], j % 2 == 0 ? -1 : 1, xray.XFAC[j]);
}

void update(int iuexp) {
  if (special()) {
    ffshared::wrtable(iuexp, ffstem(), stlstem(), xray.NDAT, xray.STLO, xray.FF);
    return;
  }
  xray.KEY = " AFAC " + xray.T4 + "  ";
  std::string rec;
  // bad is -1 when all nine values fit. Otherwise it is the index of the first coefficient that
  // fits in no form; for example, a value of 12345678 cannot fit 7 characters even at F7.0.
  const int bad = fitfmt(rec, XFACIO, xray.XFAC);
  // A type without its record yet gets one only where the file has room for it.
  const std::vector<std::string> keys{xray.KEY};
  if (bad < 0) {
    // Nothing is written unless the whole record is formatted and the file has room for its key.
    if (roomfor(iuexp, keys, "the form factor coefficients are left as they were")) writexp(iuexp, xray.KEY, rec);
  } else
    saynofit(std::string("Coefficient ") + ffshared::COEFFNAMES[bad], " - nothing written");
}

void plotff() {
  if (special()) {
    // This check also guards STLO[NDAT - 1] below against an index of -1.
    if (xray.NDAT == 0) {
      say(" No form factor table present");
      return;
    }
    ffshared::plot(xray.NDAT, xray.STLO, xray.FF, xray.STLO[0], xray.STLO[xray.NDAT - 1], 0, {}, {}, 5,
                   "X-ray form factor for " + xray.T4, "Special curve", xray.XLAB, xray.YLAB);
    return;
  }
  // i runs from 1 to 100, so s = 0.02*(i-1) runs from 0.00 to 1.98 in steps of 0.02.
  for (int i = 1; i <= 100; ++i) {
    const int k = i - 1;
    xray.STLC[k] = 0.02f * static_cast<float>(i - 1);
    xray.YC[k] = ffshared::ffval(xray.XFAC, xray.STLC[k]);
  }
  // With no observed points only the calculated curve is drawn. Otherwise only the first NDAT
  // observed points are passed and overlaid on the curve.
  if (xray.NDAT == 0)
    ffshared::plot(100, xray.STLC, xray.YC, xray.STLC[0], xray.STLC[99], 0, {}, {}, 5,
                   "X-ray form factor for " + xray.T4, "Calculated curve", xray.XLAB, xray.YLAB);
  else
    ffshared::plot(100, xray.STLC, xray.YC, 0.0f, xray.STLC[99], xray.NDAT, ffshared::firstpts(xray.STLO, xray.NDAT),
                   ffshared::firstpts(xray.FF, xray.NDAT), 4, "X-ray form factor for " + xray.T4,
                   "Observed values and calculated curve", xray.XLAB, xray.YLAB);
}

}  // namespace

void edtff(int iuexp) {
  std::string ans(1, ' ');
  for (;;) {
    redtrmc(" Form factor editing options - (<?>,M,N,R,S,X)", 1, ans);
    upcase(ans);
    // Only the first character is used; "?" or a blank shows the help without the illegal-option
    // message.
    switch (ans[0]) {
      case 'M': edtmff(iuexp); break;
      case 'N': edtnff(iuexp); break;
      case 'R': edtxff(iuexp); break;
      case 'S': edtsolv(iuexp); break;
      case 'X': return;
      default:
        if (ans != "?" && ans != " ") fmtwrite(6, "(3A)", " *** Illegal option - ", ans, " - try again ***");
        menuhelp();
    }
  }
}

void edtxff(int iuexp) {
  xray.start("X-ray scat. fac.");
  bool prompt = false;
  // On the first pass the prompt is skipped, and the answer "A" set by start runs newtype at once,
  // so the atom type is asked first.
  for (;;) {
    if (prompt) {
      // The options offered follow the same conditions that guard C and F below, so a hidden
      // command falls through to the illegal-option branch.
      if (special())
        redtrmc(" X-ray form factor editing options - (<?>,A,E,L,P,R,U,X)", 1, xray.ANS);
      else if (xray.NDAT == 0)
        redtrmc(" X-ray form factor editing options - (<?>,A,C,E,L,P,R,U,X)", 1, xray.ANS);
      else
        redtrmc(" X-ray form factor editing options - (<?>,A,C,E,F,L,P,R,U,X)", 1, xray.ANS);
      upcase(xray.ANS);
    }
    prompt = true;
    const char c = xray.ANS[0];
    if (c == 'A') {
      newtype(iuexp);
    } else if (c == 'C' && !special()) {
      changecoeffs();
    } else if (c == 'E') {
      edtffdat(xray.NDAT, xray.STLO, xray.FF);
    } else if (c == 'F' && !special() && xray.NDAT > 0) {
      // Only the first NDAT points take part in the fit; the fitted values replace XFAC.
      fitff(xray.NDAT, ffshared::firstpts(xray.STLO, xray.NDAT), ffshared::firstpts(xray.FF, xray.NDAT), xray.XFAC);
    } else if (c == 'L') {
      listcoeffs();
    } else if (c == 'R') {
      ffread(false, xray.NDAT, xray.STLO, xray.FF);
    } else if (c == 'P') {
      plotff();
    } else if (c == 'U') {
      update(iuexp);
    } else if (c == 'X') {
      return;
    } else {
      if (c != '?' && c != ' ') fmtwrite(6, "(3A)", " *** Illegal option - ", xray.ANS, " - try again ***");
      xrayhelp();
    }
    // The coefficients are listed at once after a new type, a change and a fit.
    if (c == 'A' || c == 'C' || c == 'F') {
      // The next pass skips the prompt and runs L, showing the new coefficients or table.
      xray.ANS = 'L';
      prompt = false;
    }
  }
}

}  // namespace kvel
