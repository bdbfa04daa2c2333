#include "difcon/difcon.hpp"

#include <array>
#include <string>

#include "difcon/cad4.hpp"
#include "difcon/output.hpp"
#include "editors/phase.hpp"
#include "editors/profset.hpp"
#include "plot/plot.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/answers.hpp"
#include "store/datastep.hpp"
#include "store/environment.hpp"
#include "store/instrument.hpp"
#include "store/isam.hpp"
#include "store/keys.hpp"
#include "store/listing.hpp"
#include "store/reflections.hpp"
#include "store/run.hpp"

namespace kvel {

namespace {

const char* const DESCRIPTION =
    "Convert CAD4 data to a standard form|"
    "Rebuilt for POSIX systems with paged listings|"
    "and PostScript, EPS and HP-GL hardcopy";

// Deletes a reflection file whether or not it exists: it is opened (created when missing) on
// a free unit and closed with deletion.
void delreffile(const std::string& name) {
  int& unit = REFS_FILE_OPEN.IUREFS;
  getunit(unit);
  OpenArgs a;
  a.file = name;
  a.status = "UNKNOWN";
  a.readonly = fileexists(name);  // a file only to be removed need not be writable
  int st = openunit(unit, a);
  if (st != 0) {
    fmtwrite(6, "(A)", " *** ERROR - The old reflection file " + name + " cannot be opened to delete it: " + ioreason(st));
    flgchk(st, unit);
  }
  closeunit(unit);
  if (int rc = dropfile(name); rc != 0) {
    fmtwrite(6, "(A)", " *** ERROR - The old reflection file " + name + " cannot be deleted: " + ioreason(rc));
    stop();
  }
}

}  // namespace

void sxhstref(int iuexp, int ihst, int nwritten) {
  const std::string stem = expstem(iuexp);
  const std::string hk = fmt("(A,I3)", "HST", ihst);
  const bool smark = readexp(iuexp, hk + " NREFS", std::string("DELETE")) == 0;
  const bool mmark = readexp(iuexp, hk + " NREFM", std::string("DELETE")) == 0;
  writexp(iuexp, hk + " NREF ", fmt("(I5)", nwritten));
  // A new .S<hh> file has already taken the old one's place.
  if (smark && nwritten == 0) delreffile(stem + fmt("(A,I2.2)", "S", ihst));
  if (mmark) delreffile(stem + fmt("(A,I2.2)", "M", ihst));
}

int chsxhst(int nhst, const std::array<std::string, 99>& htyp) {
  int ihst = 0;
  for (int i = 1; ihst == 0 && i <= nhst; ++i) {
    if (htyp[i - 1][0] != 'S' || htyp[i - 1][2] != 'C') continue;
    fmtwrite(6, "(A,I2,A)", " Histogram ", i, " is single crystal constant wave length");
    std::string ans(1, ' ');
    redtrmc("Shall we replace it? (<Y>,N)", 0, ans);
    upcase(ans);
    if (ans == "N") continue;
    // Its markers and old reflection file stay until the new file is in place (sxhstref).
    ihst = i;
  }
  if (ihst != 0) return ihst;

  if (nhst >= MAXHST) {
    fmtwrite(6, "(A)", " *** ERROR - The experiment has 99 histograms already: no new histogram can be added");
    stop("DIFCON aborted");
  }
  return nhst + 1;
}

void addsxhst(int iuexp, int& nhst, int ihst) {
  std::array<int, 9> nmxtls{};
  std::string text(68, ' ');
  if (readexp(iuexp, " EXPR NMXTLS", text) == 0) fmtread(text, "(9I5)", nmxtls);
  // The record has slots for histograms 1-9 only.
  if (ihst <= 9) nmxtls[ihst - 1] = 1;
  nhst = ihst;
  writexp(iuexp, " EXPR NMXTLS", fmt("(9I5)", nmxtls));
  writexp(iuexp, hapkey(1, ihst) + "XTLELM", fmt("(2X,9I2)", std::array<int, 9>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
  writexp(iuexp, hapkey(1, ihst) + "ELMFR1", "        1.00000    N    0");
  writexp(iuexp, hstkey(ihst) + "HSCALE", "        1.00000    Y    0");
}

void difcon() {
  int iuexp = 0, ilist = 0, iterm = 0;
  strtrn("DIFCON", "NEW", "LIST", iuexp, ilist, iterm);
  // The experiment file as the run opened it; the stem before ".EXP" names its other files.
  const std::string expfile = unitfile(iuexp);
  const int lstem = findtext(expfile, ".EXP") - 1;

  std::string text(68, ' ');
  readexp(iuexp, "      DESCR ", text);
  fassign(HEADS.HTITLE, cols(text, 3, 68));
  prognam(iterm, "DIFCON", DESCRIPTION);
  if (ilist != iterm) {
    prthed(ilist);
    prognam(ilist, "DIFCON", DESCRIPTION);
  }

  int next = 0;
  ghstry(iuexp, ilist, next);
  std::string date(20, ' ');
  kvdate(date);
  writexp(iuexp, fmt("(A,I3)", "    HSTRY", next), fmt("(A,2(1X,A))", " DIFCON ", HEADS.HVERS, date));

  int nhst = 0;
  std::array<std::string, 99> htyp;
  htyp.fill("    ");
  rdhtyp(iuexp, nhst, htyp);
  int iinst = 0;
  kvginst(iuexp, nhst, "LOCATE  ", iinst);
  std::string instkey = fmt("(A,I2)", "INST", iinst);

  int ihst = chsxhst(nhst, htyp);

  std::string cadfil(66, ' ');
  if (readexp(iuexp, hstkey(ihst) + "  HFIL", text) == 0) fassign(cadfil, cols(text, 3, 68));
  int icad = 0, iask = 0;
  opncad4(icad, cadfil, iask);
  if (ihst > nhst) addsxhst(iuexp, nhst, ihst);

  htyp[ihst - 1] = "SXCI";
  wrhtyp(iuexp, nhst, htyp);
  writexp(iuexp, hstkey(ihst) + "  INST", fmt("(I5)", iinst));
  lncount(ilist, 1);
  fmtwrite(ilist, "(A)", " CAD4 file = " + cadfil);

  edtphas(iuexp, iterm);
  // The data step writes the cell of phase 1, read from its space group records.
  std::array<int, MAXPHS> nphas{};
  getnphas(iuexp, nphas);
  if (nphas[0] <= 0) {
    fmtwrite(6, "(A)", " *** ERROR - The experiment has no phase 1, whose cell DIFCON writes: make phase 1 (I) or "
                       "copy one into it (R) with the phase editor, then run DIFCON again");
    stop("DIFCON aborted");
  }

  // From the reading of the CAD-4 file to the histogram's count record, the run either
  // finishes or leaves the experiment file and the histogram's reflection files as they were.
  const std::string stem = expstem(iuexp);
  DataStep step(iuexp, {stem + fmt("(A,I2.2)", "S", ihst), stem + fmt("(A,I2.2)", "M", ihst)},
                " The experiment file " + expfile + " and the reflection files of histogram " + std::to_string(ihst) +
                    " are put back as they were before the CAD-4 file was read",
                " The run's data are stored: histogram " + std::to_string(ihst) + " in " + expfile +
                    ", with its reflection file " + stem + fmt("(A,I2.2)", "S", ihst));
  float etime = 0.0f, lambda = 0.0f;
  int nref = 0;
  cad4read(iuexp, icad, iterm, ilist, ihst, 1, instkey, cadfil, etime, lambda, nref);
  int iser = ihst * 100000;
  cad4out(iuexp, iterm, ilist, ihst, expfile, lstem, cadfil, etime, lambda, nref, iser);
  step.commit();

  profset(iuexp);
  endgrf();
  lstclose(ilist);
  stopok("DIFCON run ended successfully");
}

}  // namespace kvel
