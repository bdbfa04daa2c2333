// The CAD-4 record reader: the input is the CAD-4 data file, read to its end by the reader
// of a DIFCON run into a histogram of an experiment whose phase 1 has the space group chosen
// by the first byte, and then taken through the rest of the run as the reader left it: the
// standards, the decay correction, the psi scans and the reflection file. Bytes 2 and 3
// draw the answers to the questions on the way (later orientations saved or not, the
// standards listed, the terms of the polynomial, the choices of standards, correction and
// psi scans).
#include <string>

#include "crystal/orient.hpp"
#include "crystal/spacegroup.hpp"
#include "difcon/cad4.hpp"
#include "difcon/lcm.hpp"
#include "difcon/output.hpp"
#include "fuzz/harness.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"

using namespace kvel;

namespace {

const char* const GROUPS[] = {"P 21/c", "P -1",     "P m m m", "P 4/m m m", "R -3 c", "R -3 c R",
                              "P 63/m m c", "F m -3 m", "C 1 2/c 1", "P 1 1 21/b", "I 41/a", "P 1"};

std::string record(std::string_view key, std::string_view text) {
  return fixed(key, 12) + fixed(text, 68) + "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const SET_ANGSBlock start = SET_ANGS;  // the signs of program start
  fuzz::reset();
  cad4init();
  LCM = LCMBlock{};
  SPGCOMI = SPGCOMIBlock{};
  SET_ANGS = start;
  fuzz::put("FUZ.EXP", record("     VERSION", "    6") + record("CRS1  SG SYM", std::string("  ") + GROUPS[data[0] % 12]) +
                           record("INST 1ATTN1 ", " 0.71073 1.0000015.00000 1.00000 1.00000 1.00000 1.00000") +
                           record("INST 1ATTN2 ", " 1.54180 1.00000 9.00000") + record("INST 1CHIR  ", "  -1.00000") +
                           record("ZZZZZZZZZZZZ", "  Last EXP file record"));
  fuzz::put("FUZ.CAD", fuzz::text(data + 3, size - 3));
  // The attenuator factors kept, then answers drawn from those the questions take. None is
  // a screen option, so no plot is drawn.
  static const char* const ANSWERS[] = {"\n", "N\n", "Y\n", "N\n", "\n", "1\n", "2\n", "3\n",
                                        "N\n", "Y\n", "\n",  "D\n", "/\n", "4\n", "\n",  "X\n"};
  std::string typed = "/\n";
  unsigned seed = data[1] | data[2] << 8;
  for (int n = 0; n < 60; ++n) {
    seed = seed * 1103515245u + 12345u;
    typed += ANSWERS[(seed >> 16) & 15];
  }
  fuzz::answers(typed);
  fuzz::guarded([&] {
    OpenArgs e;
    e.file = "FUZ.EXP";
    e.status = "OLD";
    e.access = Access::Direct;
    e.recl = 82;
    if (openunit(10, e) != 0) return;
    OpenArgs c;
    c.file = "FUZ.CAD";
    c.status = "OLD";
    c.readonly = true;
    if (openunit(11, c) != 0) return;
    float etime = 0.0f, lambda = 0.0f;
    int nref = 0;
    cad4read(10, 11, 6, 6, 1, 1, "INST 1", fixed("FUZ.CAD", 66), etime, lambda, nref);
    int iser = 100000;
    cad4out(10, 6, 6, 1, "FUZ.EXP", 4, fixed("FUZ.CAD", 66), etime, lambda, nref, iser);
  });
  return 0;
}
