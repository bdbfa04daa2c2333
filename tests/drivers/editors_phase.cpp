// Test-only driver: starts a run on an experiment as DIFCON does (an unknown experiment may
// be created) and runs the phase editor, the powder-histogram defaults, or the editor
// followed by the defaults.
//
//   drv_editors_phase NAME [edtphas | profset | both]
//
// A normal end stops with "Phase driver ended", so a run that ran out of answers (which stops
// without a text) can be told from one that finished.
#include <string>

#include "editors/phase.hpp"
#include "editors/profset.hpp"
#include "runtime/stop.hpp"
#include "store/run.hpp"

namespace {

void body() {
  int iuexp = 0;
  int ilist = 0;
  int iterm = 6;
  kvel::strtrn("DIFCON", "NEW", "LIST", iuexp, ilist, iterm);
  const auto& args = kvel::runargs();
  const std::string what = args.size() > 2 ? args[2] : "edtphas";
  if (what == "profset") {
    kvel::profset(iuexp);
  } else {
    kvel::edtphas(iuexp, iterm);
    if (what == "both") kvel::profset(iuexp);
  }
  kvel::stopok("Phase driver ended");
}

}  // namespace

int main(int argc, char** argv) { return kvel::runprogram(argc, argv, body); }
