#include "store/answers.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <type_traits>

#include "runtime/degrees.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/terminal.hpp"

namespace kvel {

RTERMDATBlock RTERMDAT;

namespace {

bool isdelim(char c) { return c == ' ' || c == '\t' || c == ','; }

// The answer line in full, which TRMLIN holds cut to its 255 columns, and where the item
// extracted last begins in it when that item runs into the last column of TRMLIN (0 else).
std::string FULLLINE;
int RUNSON = 0;

// A new answer line from the terminal reader; the scan starts again at column 1.
void newline(std::string_view prompt) {
  redtrml(prompt, RTERMDAT.TRMLIN);
  FULLLINE = typedline();
  RTERMDAT.ITPOS = 1;
  RUNSON = 0;
}

void nextitem() {
  auto& term = RTERMDAT;
  extract(term.TRMLIN, term.ITPOS, term.TRMITM, term.ITLEN);
  const int n = static_cast<int>(term.TRMLIN.size());
  RUNSON = term.ITLEN > 0 && term.ITPOS - 1 == n && !isdelim(term.TRMLIN[n - 1]) ? n - term.ITLEN + 1 : 0;
}

// An item that ends with "/" gives the "/" back to the line as the next item.
void pushslash() {
  auto& term = RTERMDAT;
  if (term.ITLEN > 1 && term.TRMITM[term.ITLEN - 1] == '/') {
    // The column after the item holds its delimiter, except for an item that runs to the
    // last column of the line.
    const int n = static_cast<int>(term.TRMLIN.size());
    bool delimited = term.ITPOS - 1 >= 1 && term.ITPOS - 1 <= n && isdelim(term.TRMLIN[term.ITPOS - 2]);
    term.ITPOS -= delimited ? 2 : 1;
    term.ITLEN -= 1;
  }
}

// An optional sign and decimal digits; a sign alone is 0. False for any other character,
// for 100 characters or more, and for a value outside the INTEGER range.
bool intitem(std::string_view s, int& v) {
  if (s.empty() || s.size() >= 100) return false;
  std::size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  long long x = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    x = 10 * x + (s[i] - '0');
    if (x > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (neg) x = -x;
  if (x > INT_MAX || x < INT_MIN) return false;
  v = static_cast<int>(x);
  return true;
}

void errorline() {
  writeline(6, std::string(" Error in the string: ") + '\a');
  writeline(6, " " + RTERMDAT.TRMITM);
}

// The number readers: T is int for redtrmi, float for redtrmr. FLAG is the reader's own copy.
template <class T>
void readnumber(std::string_view prompt, int flag, T& value) {
  auto& term = RTERMDAT;
  const T old = value;
  for (;;) {
    if (flag == 0 || term.ITPOS == 0) {
      newline(prompt);
      fassign(term.TRMITM, "");
    }
    if (!(term.TRMITM[0] == '/' && flag != -1)) nextitem();
    if (term.ITLEN < 1) {
      if (term.TRMITM[0] == ',' || flag == 2) return;
      flag = 0;
      continue;
    }
    if (term.TRMITM[0] == '/') return;
    pushslash();
    std::string_view item = std::string_view(term.TRMITM).substr(0, term.ITLEN);
    bool ok;
    T v{};
    if constexpr (std::is_same_v<T, int>) {
      ok = intitem(item, v);
    } else {
      int pos = 1;
      int ierr = 1;
      v = sgflot(item, pos, term.ITLEN, 0, old, ierr);
      ok = ierr == 0;
    }
    if (ok) {
      value = v;
      return;
    }
    value = old;
    flag = 0;
    errorline();
  }
}

}  // namespace

void extract(std::string_view text, int& pos, std::string& word, int& length) {
  fassign(word, "");
  length = 0;
  const int n = static_cast<int>(text.size());
  if (pos < 1) pos = 1;
  if (pos > n) return;
  int i = pos;
  while (i < n && (text[i - 1] == ' ' || text[i - 1] == '\t')) ++i;
  const int first = i;
  while (i < n && !isdelim(text[i - 1])) ++i;
  fassign(word, text.substr(first - 1, i - first + 1));
  // The item ends before its delimiter; an item that runs into the last column keeps it.
  length = isdelim(text[i - 1]) ? i - first : i - first + 1;
  pos = i + 1;
}

void redtrmc(std::string_view prompt, int flag, std::string& answer) {
  auto& term = RTERMDAT;
  for (;;) {
    if (flag == 0 || term.ITPOS == 0) newline(prompt);
    const int start = term.ITPOS;
    nextitem();
    if (term.ITLEN < 1) {
      if (start == 1 || flag == 2) {
        if (term.TRMITM[0] != ',') fassign(answer, "");
        return;
      }
      flag = 0;
      continue;
    }
    pushslash();
    fassign(answer, std::string_view(term.TRMITM).substr(0, term.ITLEN));
    return;
  }
}

void redtrmi(std::string_view prompt, int flag, int& value) { readnumber(prompt, flag, value); }

void redtrmr(std::string_view prompt, int flag, float& value) { readnumber(prompt, flag, value); }

void refused() {
  auto& term = RTERMDAT;
  const int n = static_cast<int>(term.TRMLIN.size());
  bool rest = false;  // something left on the line for the next question
  for (int i = std::max(term.ITPOS, 1); i <= n && !rest; ++i) rest = term.TRMLIN[i - 1] != ' ';
  if (term.ITPOS != 0 && rest && term.TRMITM[0] != '/') return;
  // As at the start of the run: no line read, no item taken.
  term.ITPOS = 0;
  term.ITLEN = 0;
  fassign(term.TRMITM, "");
}

std::string typeditem() {
  const auto& term = RTERMDAT;
  if (RUNSON == 0 || static_cast<std::size_t>(RUNSON) > FULLLINE.size())
    return std::string(std::string_view(term.TRMITM).substr(0, std::max(term.ITLEN, 0)));
  std::string item = FULLLINE.substr(static_cast<std::size_t>(RUNSON - 1));
  const std::size_t end = item.find_first_of(" \t,");
  if (end != std::string::npos) item.resize(end);
  return item;
}

void saylong(std::string_view name, std::size_t limit) {
  writeline(6, " *** The file name " + std::string(name) + " is longer than " + std::to_string(limit) +
                   " characters - try again");
}

void refuselong(std::string_view name, std::size_t limit) {
  // A name that an answer variable of 255 characters holds cut is shown as it was typed.
  const std::string typed = typeditem();
  const bool cut = typed.size() > name.size() && std::string_view(typed).substr(0, name.size()) == name;
  saylong(cut ? std::string_view(typed) : name, limit);
  refused();
}

float sgflot(std::string_view text, int& pos, int nch, int ndec, float deflt, int& ierr) {
  ierr = 1;
  float mant = 0.0f;
  int ndig = 0;
  int decs = 0;
  bool point = false;
  bool expo = false;
  int expval = 0;
  int expsign = 0;
  bool frac = false;
  int denom = 0;
  int sign = 0;
  char func = 0;
  int examined = 0;
  constexpr int EXPCAP = 100000;  // beyond any REAL exponent; the value then overflows

  const int n = static_cast<int>(text.size());
  for (int k = 0; k < nch; ++k) {
    if (pos < 1 || pos > n) break;
    std::string ch(1, text[pos - 1]);
    upcase(ch);
    const char c = ch[0];
    ++pos;
    ++examined;
    if (c >= '0' && c <= '9') {
      const int d = c - '0';
      if (expo) {
        if (expval < EXPCAP) expval = 10 * expval + d;
      } else if (frac) {
        if (denom > (INT_MAX - d) / 10) return 0.0f;
        denom = 10 * denom + d;
      } else {
        mant = 10.0f * mant + static_cast<float>(d);
        ++ndig;
        if (point) ++decs;
      }
    } else if (c == ' ') {
      if (ndig > 0) break;
    } else if (c == ',') {
      break;
    } else if (c == '.') {
      if (point || expo || frac) return 0.0f;
      point = true;
    } else if (c == 'E') {
      if (expo || frac || ndig == 0) return 0.0f;
      expo = true;
    } else if (c == '+' || c == '-') {
      const int s = c == '-' ? -1 : 1;
      if (ndig == 0) {
        if (sign != 0) return 0.0f;
        sign = s;
      } else {
        if (expsign != 0) return 0.0f;
        expo = true;
        expsign = s;
      }
    } else if (c == '/') {
      if (point || expo || frac) return 0.0f;
      frac = true;
    } else if (c == 'S' || c == 'C' || c == 'T') {
      if (examined > 2 || func != 0) return 0.0f;
      func = c;
    } else {
      return 0.0f;
    }
  }

  if (func == 0 && ndig == 0) {
    ierr = 0;
    return deflt;
  }
  if (ndig == 0) return 0.0f;
  if (frac && denom == 0) return 0.0f;
  if (!point && !expo && !frac) decs = ndec;
  if (expsign < 0) expval = -expval;
  // The power of ten is exact in double precision, so the single-precision value is the
  // mantissa correctly scaled (1.5E-2 gives 0.015, not a neighbour of it).
  const int e = expval - decs;
  double v = static_cast<double>(mant);
  if (e >= 0)
    v *= std::pow(10.0, e);
  else
    v /= std::pow(10.0, -e);
  float value = static_cast<float>(v);
  if (!std::isfinite(value)) return 0.0f;
  if (frac) value = value / static_cast<float>(denom);
  if (func == 'S') value = sind(value);
  if (func == 'C') value = cosd(value);
  if (func == 'T') value = tand(value);
  if (!std::isfinite(value)) return 0.0f;
  if (sign < 0) value = -value;
  ierr = 0;
  return value;
}

}  // namespace kvel
