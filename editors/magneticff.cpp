// The magnetic form-factor editor: the <j0> and <j2> coefficients and the Lande g factor of
// an atom type, f(s) = <j0>(s) + (2/g - 1) <j2>(s).
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "crystal/atomtype.hpp"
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

// The editor's state, kept for the whole run: the <j0> and <j2> coefficients and the g factor
// of the type and the calculated curve besides what every editor keeps.
struct MagneticState : ffshared::EditorState {
  // Set to 0 by newtype after an unknown type, so the repeated question is asked with flag 0;
  // start puts it back to 1.
  int ITYP = 1;  // type-ahead flag of the atom type question
  // MFAC holds the nine <j0> coefficients as A1,B1,A2,B2,A3,B3,A4,B4,C (A at even index 2j, B at
  // 2j+1, C at index 8); NFAC holds the <j2> coefficients in the same order.
  std::array<float, 9> MFAC{}, NFAC{};
  // A g of 2 makes the factor 2/g - 1 zero, so the <j2> terms drop out of the curve.
  float GFAC = 2.0f;
  // plotff fills the first 100 entries with sin(theta)/lambda and the curve values, so MAXFFDAT
  // must be at least 100.
  std::array<float, MAXFFDAT> STLC{}, YC{};

  // Runs on each entry to the editor; the coefficients and g factor are not reset and carry over
  // from the last call.
  void start() {
    EditorState::start("Mag. scat. fac.");
    ITYP = 1;
  }
};
MagneticState magnetic;

// Nine 7-column <j0> fields; J2OUT adds the g factor as a tenth F5.2 field, matching the
// (9F7.0,F5.0) read in newtype.
const char* const J0OUT = "(4(F7.4,F7.3),F7.4)";
const char* const J2OUT = "(4(F7.4,F7.3),F7.4,F5.2)";

// The F line appears only when data points exist, as the F option in edtmff needs them.
void help() {
  say("  <?> - Type this help listing");
  say("  A a - Edit magnetic form factor data for atom type \"a\"");
  say("  C   - Change values of coefficients ");
  say("  E   - Edit form factor data");
  if (magnetic.NDAT > 0) fmtwrite(6, "(2A)", "  F   - Fit form factor", " coeffs. to data");
  say("  G   - Modify Lande g factor");
  say("  L   - List the current values and information");
  say("  R   - Read form factor data from file ");
  say("  P   - Plot form factor curve");
  say("  U   - Update experiment file with new coefficients");
  say("  X   - Exit to least squares editing menu");
}

// Asks until the type has an X-ray coefficient record, then reads its magnetic records.
void newtype(int iuexp) {
  std::string atyp(8, ' ');
  // Repeats until the type has an X-ray record " AFAC " + T4, so the magnetic keys built below
  // always name a known type.
  for (;;) {
    redtrmc("Enter atom type ", magnetic.ITYP, atyp);
    upcase(atyp);
    atfftyp(atyp, magnetic.T4, magnetic.T6);
    if (readexp(iuexp, " AFAC " + magnetic.T4 + "  ", magnetic.TEXT) == 0) break;
    fmtwrite(6, "(A)", " Atom " + magnetic.T4 + " not found - try again");
    magnetic.ITYP = 0;
  }
  magnetic.KEY = " AFAC " + magnetic.T4 + " M";
  magnetic.MFAC.fill(0.0f);
  // A missing <j0> record leaves all nine coefficients at 0 after the message.
  if (readexp(iuexp, magnetic.KEY, magnetic.TEXT) != 0)
    fmtwrite(6, "(' No <j0> form factor information for ',A,' is present.')", magnetic.T4);
  else if (fmtread(magnetic.TEXT, "(9F7.0)", magnetic.MFAC) != 0)
    ffshared::badrecord(magnetic.KEY);
  magnetic.KEY = " AFAC " + magnetic.T4 + " N";
  magnetic.NFAC.fill(0.0f);
  // Zeroed first so a record with a blank g field reads as 0; only a missing <j2> record sets 2
  // outright.
  magnetic.GFAC = 0.0f;
  if (readexp(iuexp, magnetic.KEY, magnetic.TEXT) != 0) {
    fmtwrite(6, "(' No <j2> form factor information for ',A,' is present.')", magnetic.T4);
    magnetic.GFAC = 2.0f;
  } else if (fmtread(magnetic.TEXT, "(9F7.0,F5.0)", magnetic.NFAC, magnetic.GFAC) != 0) {
    ffshared::badrecord(magnetic.KEY);
  }
}

void listcoeffs() {
  say(" <j0> F-factor is expressed in the form : ");
  say(" A(I)*EXP(-B(I)*SQ) + C , I=1 to 4");
  say(" <j2> F-factor is expressed in the form : ");
  say(" [A(I)*EXP(-B(I)*SQ) + C]*SQ , I=1 to 4");
  say(" where SQ is (Sin theta/lambda)**2 ");
  // At SQ = 0 each exponential is 1, so mff(0) is A1+A2+A3+A4+C; for A = 0.1, 0.2, 0.3, 0.4 and C
  // = 0, it is 1.0.
  const float f0 = magnetic.MFAC[0] + magnetic.MFAC[2] + magnetic.MFAC[4] + magnetic.MFAC[6] + magnetic.MFAC[8];
  fmtwrite(6,
           "(' <j0> Magnetic form-factor coeffs. for ',A,' are',/,' A1,B1,A2,B2  =',4F10.5,/,"
           "' A3,B3,A4,B4,C=',5F10.5,/,' mff(0) = ',F10.5)",
           magnetic.T4, magnetic.MFAC, f0);
  fmtwrite(6,
           "(' <j2> Magnetic form-factor coeffs. for ',A,' are',/,' A1,B1,A2,B2  =',4F10.5,/,"
           "' A3,B3,A4,B4,C=',5F10.5)",
           magnetic.T4, magnetic.NFAC);
  fmtwrite(6, "(A,F6.2)", " Lande g factor = ", magnetic.GFAC);
}

void changecoeffs() {
  static const char* const j0[9] = {"Enter A(1) & B(1)", "Enter B(1)", "Enter A(2) & B(2)",
                                    "Enter B(2)",        "Enter A(3) & B(3)", "Enter B(3)",
                                    "Enter A(4) & B(4)", "Enter B(4)", "Enter C"};
  static const char* const j2[9] = {"Enter <j2> A(1) & B(1)", "Enter <j2> B(1)", "Enter <j2> A(2) & B(2)",
                                    "Enter <j2> B(2)",        "Enter <j2> A(3) & B(3)", "Enter <j2> B(3)",
                                    "Enter <j2> A(4) & B(4)", "Enter <j2> B(4)", "Enter <j2> C"};
  // Even j (each A and C) asks with flag -1, odd j (each B) with flag 1.
  for (int j = 0; j < 9; ++j) redtrmr(j0[j], j % 2 == 0 ? -1 : 1, magnetic.MFAC[j]);
  std::string yn = "N";
  redtrmc("Do you want to modify the <j2> values (Y/<N>)?", 1, yn);
  upcase(yn);
  // Only Y, after upcasing, goes on to the <j2> prompts; any other answer keeps them.
  if (yn != "Y") return;
  for (int j = 0; j < 9; ++j) redtrmr(j2[j], j % 2 == 0 ? -1 : 1, magnetic.NFAC[j]);
}

void newg() {
  fmtwrite(6, "(A,F6.2)", " Current Lande g factor = ", magnetic.GFAC);
  redtrmr("Enter new Lande g factor (non-zero)", 0, magnetic.GFAC);
  // The curve divides by g, so an entered 0 becomes 2.
  if (magnetic.GFAC == 0.0f) magnetic.GFAC = 2.0f;
  fmtwrite(6, "(A,F6.2)", " New Lande g factor = ", magnetic.GFAC);
}

void update(int iuexp) {
  std::string m, n;
  // Both records are formatted before anything is written, so one value too wide for its field
  // writes neither record.
  int bad = fitfmt(m, J0OUT, magnetic.MFAC);
  if (bad >= 0) {
    saynofit(std::string("<j0> coefficient ") + ffshared::COEFFNAMES[bad], " - nothing written");
    return;
  }
  bad = fitfmt(n, J2OUT, magnetic.NFAC, magnetic.GFAC);
  if (bad >= 0) {
    // Indices 0-8 are <j2> coefficients; index 9 is the g factor field of J2OUT.
    saynofit(bad < 9 ? std::string("<j2> coefficient ") + ffshared::COEFFNAMES[bad] : std::string("The Lande g factor"),
             " - nothing written");
    return;
  }
  const std::string mkey = " AFAC " + magnetic.T4 + " M", nkey = " AFAC " + magnetic.T4 + " N";
  const std::vector<std::string> keys{mkey, nkey};
  // Room is checked for both keys before either is written, so the pair is never half updated.
  if (!roomfor(iuexp, keys, "the magnetic form factor is left as it was")) return;
  writexp(iuexp, mkey, m);
  writexp(iuexp, nkey, n);
}

void plotff() {
  // A g of 0 (a blank field) counts as 2, which leaves <j0> alone.
  const float g = magnetic.GFAC == 0.0f ? 2.0f : magnetic.GFAC;
  // For g = 2, h = 0 and only <j0> counts; for g = 1, h = 1 and the full <j2> term is added.
  const float h = 2.0f / g - 1.0f;
  for (int i = 1; i <= 100; ++i) {
    const int k = i - 1;
    // 100 points from 0.00 to 0.99 in steps of 0.01.
    magnetic.STLC[k] = 0.01f * static_cast<float>(i - 1);
    const float sq = magnetic.STLC[k] * magnetic.STLC[k];
    // C terms first; each <j2> term is multiplied by SQ, as in the form listcoeffs prints.
    float y = magnetic.MFAC[8] + h * magnetic.NFAC[8] * sq;
    for (int j = 0; j < 4; ++j) {
      const int a = 2 * j, b = a + 1;
      y += magnetic.MFAC[a] * std::exp(-magnetic.MFAC[b] * sq) +
           h * magnetic.NFAC[a] * std::exp(-magnetic.NFAC[b] * sq) * sq;
    }
    magnetic.YC[k] = y;
  }
  // Without observed data only the curve is drawn over its own range; with data the observed
  // points are overlaid and the range starts at 0.
  if (magnetic.NDAT == 0)
    ffshared::plot(100, magnetic.STLC, magnetic.YC, magnetic.STLC[0], magnetic.STLC[99], 0, {}, {}, 5,
                   "Magnetic form factor for " + magnetic.T4, "Calculated curve", magnetic.XLAB, magnetic.YLAB);
  else
    ffshared::plot(100, magnetic.STLC, magnetic.YC, 0.0f, magnetic.STLC[99], magnetic.NDAT,
                   ffshared::firstpts(magnetic.STLO, magnetic.NDAT), ffshared::firstpts(magnetic.FF, magnetic.NDAT), 5,
                   "Magnetic form factor for " + magnetic.T4, "Observed values and calculated curve", magnetic.XLAB,
                   magnetic.YLAB);
}

}  // namespace

void edtmff(int iuexp) {
  magnetic.start();
  // The first pass acts on the ANS that start left, without asking.
  bool prompt = false;
  for (;;) {
    if (prompt) {
      redtrmc(magnetic.NDAT == 0 ? "Magnetic form factor editing options - (<?>,A,C,E,G,L,P,R,U,X)"
                                 : "Magnetic form factor editing options - (<?>,A,C,E,F,G,L,P,R,U,X)",
              1, magnetic.ANS);
      upcase(magnetic.ANS);
    }
    prompt = true;
    const char c = magnetic.ANS[0];
    if (c == 'A') {
      newtype(iuexp);
    } else if (c == 'C') {
      changecoeffs();
    } else if (c == 'E') {
      edtffdat(magnetic.NDAT, magnetic.STLO, magnetic.FF);
    } else if (c == 'F' && magnetic.NDAT > 0) {
      fitff(magnetic.NDAT, ffshared::firstpts(magnetic.STLO, magnetic.NDAT),
            ffshared::firstpts(magnetic.FF, magnetic.NDAT), magnetic.MFAC);
      // The fitted <j0> alone is the form factor from now on.
      magnetic.GFAC = 2.0f;
      // Zeroing <j2> and setting g to 2 make h = 0, so the plot and the update show the fitted
      // <j0> alone.
      magnetic.NFAC.fill(0.0f);
    } else if (c == 'G') {
      newg();
      // After a new g the next pass writes the records at once, without asking.
      magnetic.ANS = "U";
      prompt = false;
      continue;
    } else if (c == 'L') {
      listcoeffs();
    } else if (c == 'R') {
      ffread(true, magnetic.NDAT, magnetic.STLO, magnetic.FF);
    } else if (c == 'P') {
      plotff();
    } else if (c == 'U') {
      update(iuexp);
    } else if (c == 'X') {
      return;
    } else {
      // A blank or ? answer shows the help without the error line.
      if (c != '?' && c != ' ') fmtwrite(6, "(3A)", " *** Illegal option - ", magnetic.ANS, " - try again ***");
      help();
    }
    // After a new type, changed or fitted coefficients, the next pass lists the values without
    // asking.
    if (c == 'A' || c == 'C' || c == 'F') {
      magnetic.ANS = "L";
      prompt = false;
    }
  }
}

}  // namespace kvel
