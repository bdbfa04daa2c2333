// Test-only driver: opens an existing experiment file and runs the form-factor menu or one of
// the form-factor editors on it; the answers (the atom type first) come from standard input.
//
//   drv_editors_ff NAME [edtff | edtxff | edtnff | edtmff] [twice]
//
// "twice" runs the editor a second time. The experiment file NAME.EXP is opened directly,
// without the start of a run, so the transcript holds only the editors' dialogue. A normal
// end closes the graphics and stops with "Form factor driver ended", so a run that ran out of
// answers (which stops without a text) can be told from one that finished.
#include <string>

#include "editors/formfactor.hpp"
#include "plot/plot.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/units.hpp"

namespace {

void body() {
  const auto& args = kvel::runargs();
  if (args.size() < 2) kvel::stop("Usage: drv_editors_ff NAME [edtff|edtxff|edtnff|edtmff] [twice]");
  const int iuexp = 11;
  kvel::OpenArgs a;
  a.file = args[1] + ".EXP";
  a.status = "OLD";
  a.access = kvel::Access::Direct;
  a.form = kvel::Form::Formatted;
  a.recl = 82;
  if (kvel::openunit(iuexp, a) != 0) kvel::stop("Cannot open " + a.file);
  const std::string what = args.size() > 2 ? args[2] : "edtff";
  const int times = args.size() > 3 && args[3] == "twice" ? 2 : 1;
  for (int t = 0; t < times; ++t) {
    if (what == "edtxff")
      kvel::edtxff(iuexp);
    else if (what == "edtnff")
      kvel::edtnff(iuexp);
    else if (what == "edtmff")
      kvel::edtmff(iuexp);
    else
      kvel::edtff(iuexp);
  }
  kvel::endgrf();
  kvel::stopok("Form factor driver ended");
}

}  // namespace

int main(int argc, char** argv) { return kvel::runprogram(argc, argv, body); }
