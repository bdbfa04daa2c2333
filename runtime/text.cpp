/*
 * Holds the helpers for fixed-length, blank-padded text, using 1-based columns and positions. In
 * this scheme the shorter of two texts compares as if padded with blanks, and 0 means not found.
 */
#include "runtime/text.hpp"

namespace kvel {

std::string blanks(std::size_t n) { return std::string(n, ' '); }

std::string fixed(std::string_view s, std::size_t n) {
  std::string r(s.substr(0, n));
  r.resize(n, ' ');
  return r;
}

// Builds the result in a temporary before the swap, so src may view dst itself. dst keeps its
// length, so an empty dst stays empty.
void fassign(std::string& dst, std::string_view src) {
  std::size_t n = dst.size();
  std::string r(src.substr(0, n));
  r.resize(n, ' ');
  dst.swap(r);
}

// Example: "AB" against "AB   " reads blanks past the end of "AB" and returns 0.
int fcompare(std::string_view a, std::string_view b) {
  std::size_t n = a.size() > b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : ' ';
    unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : ' ';
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

bool feq(std::string_view a, std::string_view b) { return fcompare(a, b) == 0; }

int lentrim(std::string_view s) {
  int n = static_cast<int>(s.size());
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

int lentrimnul(std::string_view s) {
  int n = static_cast<int>(s.size());
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return n;
}

std::string_view trimmed(std::string_view s) { return s.substr(0, lentrim(s)); }

// Bounds are inclusive and clipped to the text. cols("abcdef", 5, 10) clips last to 6 and gives
// "ef". A first past the end leaves last < first, so substr never gets a start beyond the text.
std::string_view cols(std::string_view s, int first, int last) {
  int n = static_cast<int>(s.size());
  if (first < 1) first = 1;
  if (last > n) last = n;
  if (last < first) return {};
  return s.substr(first - 1, last - first + 1);
}

void setcols(std::string& s, int first, int last, std::string_view v) {
  for (int c = first; c <= last; ++c) {
    if (c < 1 || c > static_cast<int>(s.size())) continue;
    // k counts from first even for skipped columns, so each character of v stays matched to its
    // own column.
    std::size_t k = c - first;
    s[c - 1] = k < v.size() ? v[k] : ' ';
  }
}

int findtext(std::string_view s, std::string_view what) {
  auto p = s.find(what);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

// Gives four digits taken from the low 16 bits of a non-negative n. For example, 4095 gives
// "0FFF".
std::string i4toz4(int n) {
  static const char* hex = "0123456789ABCDEF";
  std::string r(4, '0');
  r[0] = hex[(n / 4096) & 15];
  r[1] = hex[(n / 256) % 16];
  r[2] = hex[(n / 16) % 16];
  r[3] = hex[n % 16];
  return r;
}

void upcase(std::string& s) {
  // Only ASCII a–z change; every other byte stays as it is.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

}  // namespace kvel
