#include "crystal/atomtype.hpp"

#include <algorithm>

#include "runtime/format.hpp"
#include "runtime/text.hpp"
#include "store/isam.hpp"

namespace kvel {

namespace {

// 1-based position of the first occurrence of ch in s, 0 when absent.
int pos(std::string_view s, char ch) {
  auto k = s.find(ch);
  return k == std::string_view::npos ? 0 : static_cast<int>(k) + 1;
}

std::string typekey4(std::string_view type) {
  std::string t = fixed(type, 8);
  int is = pos(t, ' '), in = pos(t, '_'), ip = std::max(pos(t, '+'), pos(t, '-'));
  if (is == 2 || in == 2) return " " + t.substr(0, 1) + "  ";
  if (is == 3 || in == 3) return t.substr(0, 2) + "  ";
  if (ip == 2) return " " + t.substr(0, 3);
  return t.substr(0, 4);
}

// The name's characters from its "_" up to and including its first blank after it (to the
// end of the name when there is none), or "_" and three blanks when it has no "_".
std::string isotopepart(std::string_view type) {
  std::string t = fixed(type, 8);
  auto u = t.find('_');
  if (u == std::string::npos) return "_   ";
  auto b = t.find(' ', u);
  return b == std::string::npos ? t.substr(u) : t.substr(u, b - u + 1);
}

void zero(std::span<float> v) { std::fill(v.begin(), v.end(), 0.0f); }

}  // namespace

void atfftyp(std::string_view type, std::string& t4, std::string& t6) {
  std::string k4 = typekey4(type);
  fassign(t4, k4);
  std::string u = isotopepart(type);
  // Only the characters after the "_" up to the first blank follow it.
  std::string suffix = u.size() > 1 ? std::string(trimmed(std::string_view(u).substr(1))) : std::string();
  fassign(t6, k4.substr(0, 2) + "_" + suffix);
}

void rdtypdt(int unit, std::string_view type, float& weight, float& blen, std::span<float, 9> ffac,
             std::span<float, 10> xan, std::span<float, 7> absc, std::span<float, 9> j0, std::span<float, 9> j2,
             float& g) {
  weight = blen = 0.0f;
  zero(ffac);
  zero(xan);
  zero(absc);
  zero(j0);
  zero(j2);

  std::string text(68, ' ');
  std::string key = " AFAC " + typekey4(type) + "  ";

  readexp(unit, key, text);
  std::span<float> f(ffac), m0(j0), m2(j2), xa(xan), ab(absc.first<5>());
  fmtread(text, "(9F7.0)", f);

  key[11] = 'M';
  readexp(unit, key, text);
  fmtread(text, "(9F7.0)", m0);

  key[11] = 'N';
  g = 0.0f;
  if (readexp(unit, key, text) != 0 || lentrim(text) == 0) {
    g = 2.0f;
  } else {
    fmtread(text, "(9F7.0,F5.0)", m2, g);
  }

  std::string stem = key.substr(0, 8);
  readexp(unit, stem + "_XAN", text);
  fmtread(text, "(1X,10F6.0)", xa);
  readexp(unit, stem + "_XAB", text);
  fmtread(text, "(F7.0,4F6.0)", ab);

  std::string nkey = fixed(stem + isotopepart(type), 12);
  std::string plain = nkey;
  if (nkey.compare(6, 3, " D_") == 0 || nkey.compare(6, 3, " T_") == 0) plain.replace(9, 3, "   ");
  int missing = readexp(unit, plain, text);
  // The atomic data loader files a tritium type that carries an isotope suffix under the key
  // with the suffix: read that one when the plain key has no record.
  if (missing != 0 && plain != nkey) readexp(unit, nkey, text);

  if (lentrim(cols(text, 65, 66)) == 0) {
    fmtread(text, "(F7.0,3F6.0)", weight, blen, absc[5], absc[6]);
    return;
  }
  float r[8] = {};
  fmtread(text, "(F7.0,2F6.0,F7.0,6F6.0)", weight, blen, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
  const float e0 = 81.80703f;
  const float e[3] = {r[2], r[5], r[7]};
  const float wt[3] = {1.0f, r[4], r[6]};
  float sb = 0.0f, s7 = 0.0f, s6 = 0.0f;
  for (int k = 0; k < 3; ++k) {
    float t = e0 - e[k];
    float d = t * t + r[3] * r[3];
    // A resonance at E0 with no width has no finite term; it is left out.
    if (d == 0.0f) continue;
    sb = sb + wt[k] * t / d;
    s7 = s7 + wt[k] * t / (d * d);
    s6 = s6 + wt[k] / d;
  }
  blen = blen + r[0] * sb;
  absc[6] = 6.544E6f * r[1] * s7;
  absc[5] = 2.0E4f * r[1] * s6 - absc[6];
}

}  // namespace kvel
