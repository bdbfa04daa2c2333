// The space-group symbol interpreter: the input is the symbol as typed (its first 20
// characters), interpreted and listed, and with the phase editor's letter cases.
#include <string>

#include "crystal/spacegroup.hpp"
#include "fuzz/harness.hpp"
#include "runtime/text.hpp"

using namespace kvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reset();
  std::string_view in = fuzz::text(data, size);
  fuzz::guarded([&] {
    for (int pass = 0; pass < 2; ++pass) {
      std::string spg = fixed(in, 20);
      if (pass == 1) {
        upcase(spg);
        std::string tail = spg.substr(1);
        translate(tail, "abcdmnR");
        spg.replace(1, 19, tail);
      }
      SPGCOMIBlock grp;
      SgWork rt{};
      sgroup(spg, grp, 6, 6, rt);
    }
  });
  return 0;
}
