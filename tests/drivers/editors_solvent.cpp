// Test-only driver: opens an existing experiment file and runs the solvent scattering editor
// or the constraint editor on it; the answers come from standard input.
//
//   drv_editors_solvent NAME                     the solvent scattering editor
//   drv_editors_solvent NAME edtcnhst PFX CNAME  the constraint editor for one prefix
//   drv_editors_solvent NAME twice               the solvent editor, run two times
//
// A normal end stops with "Solvent driver ended", so a run that ran out of answers (which
// stops without a text) can be told from one that finished.
#include <array>
#include <string>

#include "editors/constraint.hpp"
#include "editors/solvent.hpp"
#include "runtime/stop.hpp"
#include "store/keys.hpp"
#include "store/run.hpp"

namespace {

void body() {
  int iuexp = 0;
  int ilist = 0;
  int iterm = 6;
  kvel::strtrn("DIFCON", "SHARED", "LIST", iuexp, ilist, iterm);
  const auto& args = kvel::runargs();
  const std::string what = args.size() > 2 ? args[2] : "edtsolv";
  if (what == "edtcnhst") {
    const std::string pfx = args.size() > 3 ? args[3] : "FS1 ";
    const std::string cname = args.size() > 4 ? args[4] : "Asolv";
    int nhst = 0;
    std::array<std::string, kvel::MAXHST> htyp;
    htyp.fill("    ");
    kvel::rdhtyp(iuexp, nhst, htyp);
    kvel::edtcnhst(iuexp, nhst, htyp, pfx, cname);
  } else {
    kvel::edtsolv(iuexp);
    if (what == "twice") kvel::edtsolv(iuexp);
  }
  kvel::stopok("Solvent driver ended");
}

}  // namespace

int main(int argc, char** argv) { return kvel::runprogram(argc, argv, body); }
