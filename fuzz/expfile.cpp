// The experiment-file loader and everything that reads records back: the input is the file.
// It is opened as a run opens it (the version check, and the conversion of an older
// version), then read by key, by prefix and in key order, written and deleted, and the
// readers of the histogram table, the phase flags, the history, the instrument sets and
// phase 1's space group take their records from it.
#include <array>
#include <string>

#include "crystal/spacegroup.hpp"
#include "fuzz/harness.hpp"
#include "store/instrument.hpp"
#include "store/isam.hpp"
#include "store/keys.hpp"
#include "store/listing.hpp"
#include "store/run.hpp"

using namespace kvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reset();
  fuzz::put("FUZ.EXP", fuzz::text(data, size));
  fuzz::answers("");
  int unit = 10;
  fuzz::guarded([&] {
    int ierr = 0;
    opnexp("SHARED", "KEEP", "FUZ.EXP", unit, ierr);
    if (ierr != 0) return;
    std::string text(68, ' ');
    for (const char* key : {"ZZZZZZZZZZZZ", "      DESCR ", "HST  1", "CRS1", "INST", " EXPR ", "~", ""})
      readexp(unit, key, text);
    // Every record in key order.
    std::string key(12, ' ');
    readexp(unit, "     VERSION", text);
    for (int n = 0; n <= MAXISAMREC && readexp(unit, key, text) == 0; ++n) key.assign(12, ' ');

    int nhst = 0;
    std::array<std::string, MAXHST> htyp;
    htyp.fill(std::string(4, ' '));
    rdhtyp(unit, nhst, htyp);
    std::array<int, MAXPHS> nphas{};
    getnphas(unit, nphas);
    int next = 0;
    ghstry(unit, 6, next);

    writexp(unit, "HST  1 NREF ", "   12");
    readexp(unit, "HST", std::string("DELETE"));
    readexp(unit, std::string(12, ' '), std::string("DELETE"));
    writexp(unit, "HST  1 NREF ", "   13");

    fuzz::guarded([&] {
      SPGCOMIBlock grp;
      std::string spg(20, ' ');
      symminp(unit, 1, grp, spg);
    });
    // The instrument sets: the counts are read before the first question, which finds the
    // answers at their end.
    int inst = 0;
    kvginst(unit, nhst, "LOCATE  ", inst);
  });
  return 0;
}
