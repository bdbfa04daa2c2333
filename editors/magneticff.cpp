// The magnetic form-factor editor: the <j0> and <j2> coefficients and the Lande g factor of
// an atom type, f(s) = <j0>(s) + (2/g - 1) <j2>(s).
#include <array>
#include <cmath>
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
int ITYP = 1;  // type-ahead flag of the atom type question
std::array<float, 9> MFAC{}, NFAC{};
float GFAC = 2.0f;
std::string KEY(12, ' ');
std::string TEXT(68, ' ');
std::array<float, MAXFFDAT> STLO{}, FF{};
std::array<float, MAXFFDAT> STLC{}, YC{};
std::string XLAB(25, ' '), YLAB(25, ' ');

const char* const J0OUT = "(4(F7.4,F7.3),F7.4)";
const char* const J2OUT = "(4(F7.4,F7.3),F7.4,F5.2)";

void help() {
  say("  <?> - Type this help listing");
  say("  A a - Edit magnetic form factor data for atom type \"a\"");
  say("  C   - Change values of coefficients ");
  say("  E   - Edit form factor data");
  if (NDAT > 0) fmtwrite(6, "(2A)", "  F   - Fit form factor", " coeffs. to data");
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
  for (;;) {
    redtrmc("Enter atom type ", ITYP, atyp);
    upcase(atyp);
    atfftyp(atyp, T4, T6);
    if (readexp(iuexp, " AFAC " + T4 + "  ", TEXT) == 0) break;
    fmtwrite(6, "(A)", " Atom " + T4 + " not found - try again");
    ITYP = 0;
  }
  KEY = " AFAC " + T4 + " M";
  MFAC.fill(0.0f);
  if (readexp(iuexp, KEY, TEXT) != 0)
    fmtwrite(6, "(' No <j0> form factor information for ',A,' is present.')", T4);
  else if (fmtread(TEXT, "(9F7.0)", MFAC) != 0)
    ffshared::badrecord(KEY);
  KEY = " AFAC " + T4 + " N";
  NFAC.fill(0.0f);
  GFAC = 0.0f;
  if (readexp(iuexp, KEY, TEXT) != 0) {
    fmtwrite(6, "(' No <j2> form factor information for ',A,' is present.')", T4);
    GFAC = 2.0f;
  } else if (fmtread(TEXT, "(9F7.0,F5.0)", NFAC, GFAC) != 0) {
    ffshared::badrecord(KEY);
  }
}

void listcoeffs() {
  say(" <j0> F-factor is expressed in the form : ");
  say(" A(I)*EXP(-B(I)*SQ) + C , I=1 to 4");
  say(" <j2> F-factor is expressed in the form : ");
  say(" [A(I)*EXP(-B(I)*SQ) + C]*SQ , I=1 to 4");
  say(" where SQ is (Sin theta/lambda)**2 ");
  const float f0 = MFAC[0] + MFAC[2] + MFAC[4] + MFAC[6] + MFAC[8];
  fmtwrite(6,
           "(' <j0> Magnetic form-factor coeffs. for ',A,' are',/,' A1,B1,A2,B2  =',4F10.5,/,"
           "' A3,B3,A4,B4,C=',5F10.5,/,' mff(0) = ',F10.5)",
           T4, MFAC, f0);
  fmtwrite(6,
           "(' <j2> Magnetic form-factor coeffs. for ',A,' are',/,' A1,B1,A2,B2  =',4F10.5,/,"
           "' A3,B3,A4,B4,C=',5F10.5)",
           T4, NFAC);
  fmtwrite(6, "(A,F6.2)", " Lande g factor = ", GFAC);
}

void changecoeffs() {
  static const char* const j0[9] = {"Enter A(1) & B(1)", "Enter B(1)", "Enter A(2) & B(2)",
                                    "Enter B(2)",        "Enter A(3) & B(3)", "Enter B(3)",
                                    "Enter A(4) & B(4)", "Enter B(4)", "Enter C"};
  static const char* const j2[9] = {"Enter <j2> A(1) & B(1)", "Enter <j2> B(1)", "Enter <j2> A(2) & B(2)",
                                    "Enter <j2> B(2)",        "Enter <j2> A(3) & B(3)", "Enter <j2> B(3)",
                                    "Enter <j2> A(4) & B(4)", "Enter <j2> B(4)", "Enter <j2> C"};
  for (int j = 0; j < 9; ++j) redtrmr(j0[j], j % 2 == 0 ? -1 : 1, MFAC[static_cast<std::size_t>(j)]);
  std::string yn = "N";
  redtrmc("Do you want to modify the <j2> values (Y/<N>)?", 1, yn);
  upcase(yn);
  if (yn != "Y") return;
  for (int j = 0; j < 9; ++j) redtrmr(j2[j], j % 2 == 0 ? -1 : 1, NFAC[static_cast<std::size_t>(j)]);
}

void newg() {
  fmtwrite(6, "(A,F6.2)", " Current Lande g factor = ", GFAC);
  redtrmr("Enter new Lande g factor (non-zero)", 0, GFAC);
  if (GFAC == 0.0f) GFAC = 2.0f;
  fmtwrite(6, "(A,F6.2)", " New Lande g factor = ", GFAC);
}

void update(int iuexp) {
  std::string m, n;
  int bad = fitfmt(m, J0OUT, MFAC);
  if (bad >= 0) {
    saynofit(std::string("<j0> coefficient ") + ffshared::COEFFNAMES[bad], " - nothing written");
    return;
  }
  bad = fitfmt(n, J2OUT, NFAC, GFAC);
  if (bad >= 0) {
    saynofit(bad < 9 ? std::string("<j2> coefficient ") + ffshared::COEFFNAMES[bad] : std::string("The Lande g factor"),
             " - nothing written");
    return;
  }
  const std::string mkey = " AFAC " + T4 + " M", nkey = " AFAC " + T4 + " N";
  writexp(iuexp, mkey, m);
  writexp(iuexp, nkey, n);
}

void plotff() {
  // A g of 0 (a blank field) counts as 2, which leaves <j0> alone.
  const float g = GFAC == 0.0f ? 2.0f : GFAC;
  const float h = 2.0f / g - 1.0f;
  for (int i = 1; i <= 100; ++i) {
    const auto k = static_cast<std::size_t>(i - 1);
    STLC[k] = 0.01f * static_cast<float>(i - 1);
    const float sq = STLC[k] * STLC[k];
    float y = MFAC[8] + h * NFAC[8] * sq;
    for (int j = 0; j < 4; ++j) {
      const auto a = static_cast<std::size_t>(2 * j), b = a + 1;
      y += MFAC[a] * std::exp(-MFAC[b] * sq) + h * NFAC[a] * std::exp(-NFAC[b] * sq) * sq;
    }
    YC[k] = y;
  }
  if (NDAT == 0)
    ffshared::plot(100, STLC, YC, STLC[0], STLC[99], 0, {}, {}, 5, "Magnetic form factor for " + T4,
                   "Calculated curve", XLAB, YLAB);
  else
    ffshared::plot(100, STLC, YC, 0.0f, STLC[99], NDAT, std::span<const float>(STLO).first(static_cast<std::size_t>(NDAT)),
                   std::span<const float>(FF).first(static_cast<std::size_t>(NDAT)), 5,
                   "Magnetic form factor for " + T4, "Observed values and calculated curve", XLAB, YLAB);
}

}  // namespace

void edtmff(int IUEXP) {
  NDAT = 0;
  ANS = "A";
  T4 = std::string(4, ' ');
  ITYP = 1;
  XLAB = fixed("Sin(\\gH/\\gl)", 25);
  YLAB = fixed("Mag. scat. fac.", 25);
  bool prompt = false;
  for (;;) {
    if (prompt) {
      redtrmc(NDAT == 0 ? "Magnetic form factor editing options - (<?>,A,C,E,G,L,P,R,U,X)"
                        : "Magnetic form factor editing options - (<?>,A,C,E,F,G,L,P,R,U,X)",
              1, ANS);
      upcase(ANS);
    }
    prompt = true;
    const char c = ANS[0];
    if (c == 'A') {
      newtype(IUEXP);
    } else if (c == 'C') {
      changecoeffs();
    } else if (c == 'E') {
      edtffdat(NDAT, STLO, FF);
    } else if (c == 'F' && NDAT > 0) {
      fitff(NDAT, std::span<const float>(STLO).first(static_cast<std::size_t>(NDAT)),
            std::span<const float>(FF).first(static_cast<std::size_t>(NDAT)), MFAC);
      // The fitted <j0> alone is the form factor from now on.
      GFAC = 2.0f;
      NFAC.fill(0.0f);
    } else if (c == 'G') {
      newg();
      ANS = "U";
      prompt = false;
      continue;
    } else if (c == 'L') {
      listcoeffs();
    } else if (c == 'R') {
      ffread(true, NDAT, STLO, FF);
    } else if (c == 'P') {
      plotff();
    } else if (c == 'U') {
      update(IUEXP);
    } else if (c == 'X') {
      return;
    } else {
      if (c != '?' && c != ' ') fmtwrite(6, "(3A)", " *** Illegal option - ", ANS, " - try again ***");
      help();
    }
    if (c == 'A' || c == 'C' || c == 'F') {
      ANS = "L";
      prompt = false;
    }
  }
}

}  // namespace kvel
