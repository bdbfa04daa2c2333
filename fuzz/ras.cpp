// The reflection list reader: the input is <NAME>.RAS, packed by a whole HKLPACK run into
// the reflection files of an experiment with two single-crystal histograms (the second a
// merged one) around a powder histogram. The first byte sets their reflection counts.
#include <string>

#include "fuzz/harness.hpp"
#include "hklpack/hklpack.hpp"
#include "runtime/format.hpp"
#include "runtime/text.hpp"

using namespace kvel;

namespace {

std::string record(std::string_view key, std::string_view text) {
  return fixed(key, 12) + fixed(text, 68) + "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  fuzz::reset();
  const int n1 = data[0] & 7, n3 = (data[0] >> 3) & 7;
  fuzz::put("FUZ.EXP", record("     VERSION", "    6") + record("      DESCR ", "  Fuzzed reflection list") +
                           record(" EXPR  NHST ", "    3") + record(" EXPR  HTYP1", "  SXC  PXC  SXC ") +
                           record("HST  1 NREF ", fmt("(I5)", n1)) + record("HST  1 NREFF", "    1") +
                           record("HST  3 NREF ", fmt("(I5)", n3)) + record("HST  3 NREFM", "    1") +
                           record("HST  3 NREFF", "    1") + record("ZZZZZZZZZZZZ", "  Last EXP file record"));
  fuzz::put("FUZ.RAS", fuzz::text(data + 1, size - 1));
  std::remove("FUZ.LST");
  fuzz::answers("");
  setargs({"HKLPACK", "FUZ"});
  fuzz::guarded(hklpack);
  return 0;
}
