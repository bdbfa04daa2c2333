// Test-only driver: the CAD-4 data path of a DIFCON run on an experiment that already holds
// phase 1 and the instrument set: the run start, the CAD-4 file opened (the histogram's
// "  HFIL" record first), read, its standards and decay correction, the psi scans and the
// reflection file.
//
//   drv_difcon_data NAME [IHST]
//
// The instrument set is the one of "HST <hh>  INST" (set 1 without it). A normal end stops
// with "Data driver ended".
#include <string>

#include "difcon/cad4.hpp"
#include "difcon/output.hpp"
#include "plot/plot.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/isam.hpp"
#include "store/keys.hpp"
#include "store/listing.hpp"
#include "store/run.hpp"

namespace {

void body() {
  int iuexp = 0, ilist = 0, iterm = 6;
  kvel::strtrn("DIFCON", "NEW", "LIST", iuexp, ilist, iterm);
  kvel::prognam(iterm, "DIFCON", "CAD-4 data path driver");
  if (ilist != iterm) {
    kvel::prthed(ilist);
    kvel::prognam(ilist, "DIFCON", "CAD-4 data path driver");
  }
  const auto& args = kvel::runargs();
  int ihst = args.size() > 2 ? std::stoi(args[2]) : 1;

  std::string text(68, ' ');
  int iinst = 1;
  if (kvel::readexp(iuexp, kvel::hstkey(ihst) + "  INST", text) == 0) kvel::fmtread(text, "(I5)", iinst);
  const std::string instkey = kvel::fmt("(A,I2)", "INST", iinst);
  std::string cadfil(66, ' ');
  if (kvel::readexp(iuexp, kvel::hstkey(ihst) + "  HFIL", text) == 0) kvel::fassign(cadfil, kvel::cols(text, 3, 68));

  int icad = 0, iask = 0;
  kvel::opncad4(icad, cadfil, iask);
  float etime = 0.0f, lambda = 0.0f;
  int nref = 0;
  kvel::cad4read(iuexp, icad, iterm, ilist, ihst, 1, instkey, cadfil, etime, lambda, nref);

  const std::string expfile = kvel::unitfile(iuexp);
  const int lstem = kvel::findtext(expfile, ".EXP") - 1;
  int iser = ihst * 100000;
  kvel::cad4out(iuexp, iterm, ilist, ihst, expfile, lstem, cadfil, etime, lambda, nref, iser);
  kvel::endgrf();
  kvel::stopok("Data driver ended");
}

}  // namespace

int main(int argc, char** argv) { return kvel::runprogram(argc, argv, body); }
