/*
 * Formats record keys, and moves the histogram count, the histogram type codes and the phase flags
 * between the experiment file and the caller through readexp and writexp.
 */
#include "store/keys.hpp"

#include <algorithm>
#include <vector>

#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "store/isam.hpp"

namespace kvel {

std::string hstkey(int ihst) { return fmt("(A,I2)", "HST ", ihst); }
std::string hapkey(int iphas, int ihst) { return fmt("(A,I1,I2)", "HAP", iphas, ihst); }
std::string crskey(int iphas) { return fmt("(A,I1,A)", "CRS", iphas, "  "); }

void rdhtyp(int unit, int& nhst, std::span<std::string> htyp) {
  std::string text(68, ' ');
  if (readexp(unit, " EXPR  NHST ", text) != 0) {
    nhst = 0;
    return;
  }
  int n = 0;
  if (fmtread(text, "(I5)", n) != 0 || n < 0 || n > MAXHST || n > static_cast<int>(htyp.size())) {
    fmtwrite(6, "(A)", " *** ERROR - The experiment file record \" EXPR  NHST \" holds a bad histogram count: \"" +
                           std::string(trimmed(text)) + "\"");
    stop();
  }
  nhst = n;
  // Each HTYP record holds twelve codes, so n = 13 reads HTYP1 and HTYP2; n up to 99 needs at most
  // 9 records, which fits I1.
  for (int r = 1; r <= (n - 1) / 12 + 1; ++r) {
    std::string rec(68, ' ');
    readexp(unit, fmt("(A,I1)", " EXPR  HTYP", r), rec);
    for (int k = 1; k <= 12; ++k) {
      int h = 12 * (r - 1) + k;
      if (h > n) break;
      // Code k is in columns 5k-2 to 5k+1, matching wrhtyp's (2X,12(A,1X)): k = 2 gives columns 8
      // to 11.
      htyp[h - 1] = std::string(cols(rec, 5 * k - 2, 5 * k + 1));
    }
  }
}

void wrhtyp(int unit, int nhst, std::span<const std::string> htyp) {
  writexp(unit, " EXPR  NHST ", fmt("(I5)", nhst));
  for (int r = 1; r <= (nhst - 1) / 12 + 1; ++r) {
    std::vector<std::string> codes;
    for (int h = 12 * (r - 1) + 1; h <= std::min(12 * r, nhst); ++h) codes.push_back(fixed(htyp[h - 1], 4));
    writexp(unit, fmt("(A,I1)", " EXPR  HTYP", r), fmt("(2X,12(A,1X))", codes));
  }
}

void getnphas(int unit, std::array<int, MAXPHS>& nphas) {
  std::string text(68, ' ');
  readexp(unit, " EXPR NPHAS ", text);
  nphas.fill(0);
  // Column 3 is blank in the 9I5 layout when the flags have up to two digits; otherwise 15I3 is
  // read. A missing record reads as blank text.
  if (text[2] == ' ')
    fmtread(text, "(9I5)", nphas);
  else
    fmtread(text, "(15I3)", nphas);
}

}  // namespace kvel
