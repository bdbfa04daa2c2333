// The instrument parameter file in its three forms (82-byte records, 80-byte records, text
// lines): the input is the file, made to the size of one form by the first byte, named at
// the question of a new experiment's first instrument set and copied into it.
#include <string>

#include "fuzz/harness.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/instrument.hpp"
#include "store/isam.hpp"

using namespace kvel;

namespace {

std::string record(std::string_view key, std::string_view text) {
  return fixed(key, 12) + fixed(text, 68) + "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  fuzz::reset();
  std::string file(fuzz::text(data + 1, size - 1));
  const int form = data[0] % 3;
  if (form == 0 && file.size() % 82) file.resize(file.size() + 82 - file.size() % 82, ' ');
  if (form == 1) {
    if (file.size() % 80) file.resize(file.size() + 80 - file.size() % 80, ' ');
    if (file.size() % 82 == 0) file.resize(file.size() + 80, ' ');
  }
  fuzz::put("FUZ.PRM", file);
  fuzz::put("FUZ.EXP", record("     VERSION", "    6") + record("ZZZZZZZZZZZZ", "  Last EXP file record"));
  fuzz::answers("FUZ.PRM\n");
  fuzz::guarded([&] {
    OpenArgs e;
    e.file = "FUZ.EXP";
    e.status = "OLD";
    e.access = Access::Direct;
    e.recl = 82;
    if (openunit(10, e) != 0) return;
    int inst = 0;
    kvginst(10, 0, "LOCATE  ", inst);
    // The set as copied, read back in key order.
    std::string key(12, ' '), text(68, ' ');
    readexp(10, "INST 1", text);
    for (int n = 0; n <= MAXISAMREC && readexp(10, key, text) == 0; ++n) key.assign(12, ' ');
  });
  return 0;
}
