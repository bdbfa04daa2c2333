#include "runtime/format.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "runtime/text.hpp"
#include "runtime/units.hpp"

namespace kvel {
namespace {

// ---------------------------------------------------------------------------------------
// Parsed layouts

enum Code : char {
  GROUP = '(',
  INT = 'I',
  FIX = 'F',
  EXP = 'E',
  DEXP = 'D',
  SCI = 'S',  // ES: one non-zero digit before the point
  GEN = 'G',
  HEX = 'Z',
  OCT = 'O',
  BIN = 'B',
  LOG = 'L',
  TXT = 'A',
  SKIP = 'X',
  TAB = 'T',
  TABL = '<',
  TABR = '>',
  SLASH = '/',
  COLON = ':',
  SCALE = 'P',
  LIT = '\'',
  BLANKNULL = 'n',
  BLANKZERO = 'z',
  SIGNPLUS = '+',
  SIGNDEF = '-',
};

struct Node {
  char code = 0;
  int rep = 1;
  int w = -1;  // field width; -1 when not given (A)
  int d = -1;  // decimals (F, E, G), minimum digits (I, Z), scale (P), position (T, X)
  int e = -1;  // exponent digits (Ew.dEe)
  int end = 0;  // GROUP: index one past its last child
  std::string lit;
};

struct Layout {
  std::vector<Node> nodes;  // the items of the outermost parentheses
  int revert = 0;           // where format reversion resumes
};

bool isdata(char c) {
  switch (c) {
    case INT: case FIX: case EXP: case DEXP: case SCI: case GEN: case HEX: case OCT: case BIN:
    case LOG: case TXT:
      return true;
    default:
      return false;
  }
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Layout parse() {
    Layout f;
    skip();
    if (i_ >= s_.size() || s_[i_] != '(') fail("does not begin with '('");
    ++i_;
    items(f.nodes);
    if (peek() != 0) fail("text after the closing ')'");
    for (std::size_t j = 0; j < f.nodes.size(); j = f.nodes[j].code == GROUP ? f.nodes[j].end : j + 1)
      if (f.nodes[j].code == GROUP) f.revert = static_cast<int>(j);
    return f;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;

  [[noreturn]] void fail(const char* why) const {
    throw std::invalid_argument("edit descriptors \"" + std::string(s_) + "\": " + why +
                                " at column " + std::to_string(i_ + 1));
  }
  void skip() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  char peek() {
    skip();
    if (i_ >= s_.size()) return 0;
    char c = s_[i_];
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  bool number(int& v) {
    skip();
    std::size_t j = i_;
    long long x = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      x = x * 10 + (s_[i_] - '0');
      if (x > 1000000000) fail("number too large");
      ++i_;
      skip();
    }
    if (i_ == j) return false;
    v = static_cast<int>(x);
    return true;
  }
  int need(const char* what) {
    int v;
    if (!number(v)) fail(what);
    return v;
  }
  // ".d" after a width, when present.
  int dot() {
    if (peek() != '.') return -1;
    ++i_;
    return need("digits expected after '.'");
  }

  void literal(std::vector<Node>& out) {
    char q = s_[i_++];
    Node n;
    n.code = LIT;
    for (;;) {
      if (i_ >= s_.size()) fail("unterminated quoted text");
      char c = s_[i_++];
      if (c == q) {
        if (i_ < s_.size() && s_[i_] == q) {
          n.lit.push_back(q);
          ++i_;
          continue;
        }
        break;
      }
      n.lit.push_back(c);
    }
    out.push_back(std::move(n));
  }

  // Items up to the closing parenthesis of the current group.
  void items(std::vector<Node>& out) {
    for (;;) {
      char c = peek();
      if (c == 0) fail("missing ')'");
      if (c == ')') {
        ++i_;
        return;
      }
      if (c == ',') {
        ++i_;
        continue;
      }
      if (c == '\'' || c == '"') {
        literal(out);
        continue;
      }
      int sign = 1;
      if (c == '-' || c == '+') {
        sign = c == '-' ? -1 : 1;
        ++i_;
        if (peek() < '0' || peek() > '9') fail("digits expected after sign");
      }
      int rep = 1;
      bool hasrep = number(rep);
      c = peek();
      if (sign < 0 && c != 'P') fail("a signed number must be a scale factor");
      if (hasrep && c == 'P') {
        ++i_;
        Node n;
        n.code = SCALE;
        n.d = sign * rep;
        out.push_back(n);
        continue;
      }
      if (hasrep && c == 'H') {
        ++i_;
        if (i_ + rep > s_.size()) fail("Hollerith text runs past the end");
        Node n;
        n.code = LIT;
        n.lit = std::string(s_.substr(i_, rep));
        i_ += rep;
        out.push_back(std::move(n));
        continue;
      }
      if (hasrep && rep == 0 && c != 'X') fail("repeat count of zero");
      if (c == '(') {
        ++i_;
        std::size_t at = out.size();
        Node g;
        g.code = GROUP;
        g.rep = rep;
        out.push_back(g);
        items(out);
        out[at].end = static_cast<int>(out.size());
        continue;
      }
      if (c == '/') {
        ++i_;
        Node n;
        n.code = SLASH;
        n.rep = rep;
        out.push_back(n);
        continue;
      }
      if (c == ':' || c == '$' || c == '\\') {
        ++i_;
        if (c == ':') {
          Node n;
          n.code = COLON;
          out.push_back(n);
        }
        continue;
      }
      if (c == 'X') {
        ++i_;
        Node n;
        n.code = SKIP;
        n.d = hasrep ? rep : 1;
        out.push_back(n);
        continue;
      }
      if (c < 'A' || c > 'Z') fail("unexpected character");
      ++i_;
      Node n = descriptor(c);
      n.rep = rep;
      if (hasrep && !isdata(n.code)) fail("repeat count on a control descriptor");
      out.push_back(std::move(n));
    }
  }

  // "w" or "w.d" after a descriptor letter.
  void widthdot(Node& n) {
    n.w = need("width expected");
    n.d = dot();
  }

  // The edit descriptor of letter C with its width, decimals and exponent digits.
  Node descriptor(char c) {
    Node n;
    char c2 = peek();
    switch (c) {
      case 'I':
        n.code = INT;
        widthdot(n);
        break;
      case 'F':
        n.code = FIX;
        widthdot(n);
        if (n.d < 0) fail("decimals expected");
        break;
      case 'E':
      case 'D':
      case 'G':
        n.code = c == 'E' ? EXP : c == 'D' ? DEXP : GEN;
        if (c == 'E' && c2 == 'S') {
          ++i_;
          n.code = SCI;
        } else if (c == 'E' && c2 == 'N') {
          fail("EN editing is not supported");
        }
        widthdot(n);
        if (n.d < 0 && n.code != GEN) fail("decimals expected");
        if (n.code != DEXP && peek() == 'E') {
          ++i_;
          n.e = need("exponent digits expected");
        }
        break;
      case 'Z':
      case 'O':
        n.code = c == 'Z' ? HEX : OCT;
        widthdot(n);
        break;
      case 'B':
        if (c2 == 'N' || c2 == 'Z') {
          ++i_;
          n.code = c2 == 'N' ? BLANKNULL : BLANKZERO;
          break;
        }
        n.code = BIN;
        widthdot(n);
        break;
      case 'S':
        n.code = SIGNDEF;
        if (c2 == 'P') {
          ++i_;
          n.code = SIGNPLUS;
        } else if (c2 == 'S') {
          ++i_;
        }
        break;
      case 'L':
        n.code = LOG;
        if (!number(n.w)) n.w = 2;
        break;
      case 'A':
        n.code = TXT;
        if (!number(n.w)) n.w = -1;
        break;
      case 'T':
        if (c2 == 'L' || c2 == 'R') {
          ++i_;
          n.code = c2 == 'L' ? TABL : TABR;
        } else {
          n.code = TAB;
        }
        n.d = need("position expected");
        break;
      default:
        fail("unknown edit descriptor");
    }
    return n;
  }
};

struct SvHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Each layout text is parsed once; the cache is dropped whole when it grows past a bound
// (a layout still held elsewhere lives on there).
const std::shared_ptr<const Layout>& layoutof(std::string_view text) {
  thread_local std::unordered_map<std::string, std::shared_ptr<const Layout>, SvHash, std::equal_to<>> cache;
  auto it = cache.find(text);
  if (it != cache.end()) return it->second;
  auto f = std::make_shared<const Layout>(Parser(text).parse());
  if (cache.size() >= 1024) cache.clear();
  return cache.emplace(std::string(text), std::move(f)).first->second;
}
const Layout& layout(std::string_view text) { return *layoutof(text); }

// Walks the layout: data descriptors take the next item while items remain, "/" and
// reversion start new records. H supplies more(), used(), data(node), control(node) and
// newrec() (false stops the walk).
template <class H>
bool walk(const Layout& f, int b, int e, H& h) {
  for (int i = b; i < e;) {
    const Node& n = f.nodes[i];
    if (n.code == GROUP) {
      for (int r = 0; r < n.rep; ++r)
        if (!walk(f, i + 1, n.end, h)) return false;
      i = n.end;
      continue;
    }
    if (isdata(n.code)) {
      for (int r = 0; r < n.rep; ++r) {
        if (!h.more()) return false;
        h.data(n);
      }
    } else if (n.code == COLON) {
      if (!h.more()) return false;
    } else if (n.code == SLASH) {
      for (int r = 0; r < n.rep; ++r)
        if (!h.newrec()) return false;
    } else {
      h.control(n);
    }
    ++i;
  }
  return true;
}

template <class H>
void run(const Layout& f, H& h) {
  int start = 0;
  const int end = static_cast<int>(f.nodes.size());
  for (;;) {
    std::size_t before = h.used();
    if (!walk(f, start, end, h)) return;
    // A pass that took no item (a layout without data descriptors) would never end.
    if (!h.more() || h.used() == before) return;
    if (!h.newrec()) return;
    start = f.revert;
  }
}

// ---------------------------------------------------------------------------------------
// Output editing

std::string stars(int w) { return std::string(w > 0 ? w : 1, '*'); }

// Right-justifies s in w columns, or w asterisks when it does not fit; w = 0 is minimal width.
std::string justify(std::string s, int w) {
  if (w == 0) return s;
  if (static_cast<int>(s.size()) > w) return stars(w);
  if (std::ssize(s) < w) s.insert(0, w - s.size(), ' ');
  return s;
}

std::string editI(long long v, int w, int m, bool plus) {
  std::string digits;
  if (!(m == 0 && v == 0)) {
    unsigned long long a = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    digits = std::to_string(a);
  }
  if (m > 0 && std::ssize(digits) < m) digits.insert(0, m - digits.size(), '0');
  std::string s = v < 0 ? "-" : plus ? "+" : "";
  s += digits;
  if (w == 0 && s.empty()) s = "0";
  return justify(s, w);
}

std::string special(double x, int w, bool plus) {
  if (std::isnan(x)) return w != 0 && w < 3 ? stars(w) : justify("NaN", w);
  std::string sign = std::signbit(x) ? "-" : plus ? "+" : "";
  if (w >= 8 + static_cast<int>(sign.size())) return justify(sign + "Infinity", w);
  if (w == 0 || w >= 3 + static_cast<int>(sign.size())) return justify(sign + "Inf", w);
  return stars(w);
}

// Fw.d of x scaled by 10^k.
std::string editF(double x, int w, int d, int k, bool plus) {
  if (!std::isfinite(x)) return special(x, w, plus);
  const bool neg = std::signbit(x);
  const double a = std::fabs(x);
  // R: the digits of round(a * 10^(d+k)); the shown value is R * 10^-d.
  std::string r;
  const int p = d + k;
  char buf[400];
  if (p >= 0) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, p);
    if (ec != std::errc()) return stars(w);
    const int n = static_cast<int>(end - buf);
    for (int j = 0; j < n; ++j)
      if (buf[j] != '.') r.push_back(buf[j]);
  } else {
    int n = std::snprintf(buf, sizeof buf, "%.0f", a * std::pow(10.0, p));
    if (n < 0 || n >= static_cast<int>(sizeof buf)) return stars(w);
    r.assign(buf, n);
  }
  std::string ip, fp;
  if (static_cast<int>(r.size()) > d) {
    ip = r.substr(0, r.size() - d);
    fp = r.substr(r.size() - d);
  } else {
    fp = std::string(d - r.size(), '0') + r;
  }
  std::size_t nz = ip.find_first_not_of('0');
  ip = nz == std::string::npos ? std::string() : ip.substr(nz);
  std::string sign = neg ? "-" : plus ? "+" : "";
  std::string s = sign + (ip.empty() ? "0" : ip) + "." + fp;
  if (w == 0 && ip.empty() && d > 0) return sign + "." + fp;  // minimal width: no optional zero
  if (w == 0 || static_cast<int>(s.size()) <= w) return justify(s, w);
  if (ip.empty()) return justify(sign + "." + fp, w);  // the leading zero is optional
  return stars(w);
}

// The nsig significant digits of a > 0 and the exponent x with a = 0.digits * 10^x.
void sigdigits(double a, int nsig, std::string& digits, int& x) {
  char buf[64];
  if (nsig > 40) nsig = 40;
  // to_chars rounds the exact binary value correctly, as printf does, and much faster.
  char* end = std::to_chars(buf, buf + sizeof buf - 1, a, std::chars_format::scientific, nsig - 1).ptr;
  *end = '\0';
  const int n = static_cast<int>(end - buf);
  digits.clear();
  int j = 0;
  for (; j < n && buf[j] != 'e'; ++j)
    if (buf[j] != '.') digits.push_back(buf[j]);
  x = std::atoi(buf + j + 1) + 1;
}

// Ew.d[Ee] (letter 'E' or 'D') of x under scale factor k.
std::string editE(double x, int w, int d, int e, int k, char letter, bool plus) {
  if (!std::isfinite(x)) return special(x, w, plus);
  const bool neg = std::signbit(x);
  const double a = std::fabs(x);
  if (k <= -d || k >= d + 2) return stars(w);
  const int nsig = k <= 0 ? d + k : d + 1;
  std::string digits;
  int ex = 0;
  if (a == 0) {
    digits.assign(nsig, '0');
    ex = k;  // shown exponent 0
  } else {
    sigdigits(a, nsig, digits, ex);
  }
  digits.resize(nsig, '0');
  const int shown = ex - k;
  std::string lead, mant;
  if (k <= 0) {
    lead = "0";
    mant = "." + std::string(-k, '0') + digits;
  } else {
    mant = digits.substr(0, k) + "." + digits.substr(k);
  }
  const int ae = shown < 0 ? -shown : shown;
  std::string ed = std::to_string(ae);
  std::string expo;
  const char esign = shown < 0 ? '-' : '+';
  if (e < 0) {
    if (ae <= 99) {
      if (ed.size() < 2) ed.insert(0, 2 - ed.size(), '0');
      expo = std::string(1, letter) + esign + ed;
    } else if (ae <= 999) {
      expo = std::string(1, esign) + ed;
    } else {
      return stars(w);
    }
  } else {
    if (static_cast<int>(ed.size()) > e) return stars(w);
    ed.insert(0, e - ed.size(), '0');
    expo = std::string(1, letter) + esign + ed;
  }
  std::string sign = neg ? "-" : plus ? "+" : "";
  std::string s = sign + lead + mant + expo;
  if (w == 0 || static_cast<int>(s.size()) <= w) return justify(s, w);
  if (!lead.empty()) return justify(sign + mant + expo, w);
  return stars(w);
}

// Gw.d[Ee] of a real: F form with trailing blanks in the F range, else E form.
std::string editG(double x, int w, int d, int e, int k, bool plus) {
  if (!std::isfinite(x)) return special(x, w, plus);
  if (d < 0) d = w > 7 ? w - 7 : 1;
  const int n = e < 0 ? 4 : e + 2;
  const double a = std::fabs(x);
  if (a == 0) {
    if (w > 0 && w <= n) return stars(w);
    return editF(x, w > 0 ? w - n : 0, d > 0 ? d - 1 : 0, 0, plus) + std::string(n, ' ');
  }
  std::string digits;
  int ex = 0;
  sigdigits(a, d > 0 ? d : 1, digits, ex);
  if (d > 0 && ex >= 0 && ex <= d) {
    if (w > 0 && w <= n) return stars(w);
    std::string f = editF(x, w > 0 ? w - n : 0, d - ex, 0, plus);
    if (f[0] == '*') return stars(w);
    return f + std::string(n, ' ');
  }
  return editE(x, w, d, e, k, 'E', plus);
}

// Z, O and B: the bits of the value in base 16, 8 or 2.
std::string editBits(unsigned long long bits, int w, int m, int base) {
  std::string s;
  if (!(m == 0 && bits == 0)) {
    do {
      int dgt = static_cast<int>(bits % static_cast<unsigned>(base));
      s.insert(s.begin(), static_cast<char>(dgt < 10 ? '0' + dgt : 'A' + dgt - 10));
      bits /= static_cast<unsigned>(base);
    } while (bits);
  }
  if (m > 0 && std::ssize(s) < m) s.insert(0, m - s.size(), '0');
  return justify(s, w);
}

// Aw of a text: whole text for A, right-justified when w exceeds it, leftmost w otherwise.
std::string editA(std::string_view t, int w) {
  if (w < 0 || w == static_cast<int>(t.size())) return std::string(t);
  if (w < std::ssize(t)) return std::string(t.substr(0, w));
  return std::string(w - t.size(), ' ') + std::string(t);
}

// The storage bytes of a numeric value, for A editing of a number (text kept in numbers).
std::string storage(const FOut& v) {
  std::string s;
  if (v.kind == FOut::Int) s.assign(reinterpret_cast<const char*>(&v.i), sizeof v.i);
  else if (v.kind == FOut::Real) s.assign(reinterpret_cast<const char*>(&v.r), sizeof v.r);
  else s.assign(reinterpret_cast<const char*>(&v.d), sizeof v.d);
  return s;
}

double realof(const FOut& v) {
  return v.kind == FOut::Int ? v.i : v.kind == FOut::Real ? static_cast<double>(v.r) : v.d;
}

// The column (0-based) after the position edit N (X, TR, TL, T) from column POS.
std::size_t tabbed(std::size_t pos, const Node& n) {
  const std::size_t d = n.d;  // a position edit takes no sign
  switch (n.code) {
    case TAB: return d > 0 ? d - 1 : 0;
    case TABL: return pos > d ? pos - d : 0;
    default: return pos + d;
  }
}

struct Writer {
  const std::vector<FOut>& v;
  std::size_t next = 0;
  std::vector<std::string> recs;
  std::string cur;
  std::size_t pos = 0;
  int k = 0;
  bool plus = false;

  bool more() const { return next < v.size(); }
  std::size_t used() const { return next; }
  bool newrec() {
    recs.push_back(std::move(cur));
    cur.clear();
    pos = 0;
    return true;
  }
  void put(std::string_view s) {
    if (cur.size() < pos + s.size()) cur.resize(pos + s.size(), ' ');
    cur.replace(pos, s.size(), s);
    pos += s.size();
  }
  void control(const Node& n) {
    switch (n.code) {
      case LIT: put(n.lit); break;
      case SKIP: case TABR: case TABL: case TAB: pos = tabbed(pos, n); break;
      case SCALE: k = n.d; break;
      case SIGNPLUS: plus = true; break;
      case SIGNDEF: plus = false; break;
      default: break;  // BN, BZ: input only
    }
  }
  void data(const Node& n) {
    const FOut& x = v[next++];
    const bool text = x.kind == FOut::Text;
    switch (n.code) {
      case INT:
        if (text) put(stars(n.w));
        else if (x.kind == FOut::Int) put(editI(x.i, n.w, n.d, plus));
        else {
          // A real under I is rounded to the nearest integer.
          double r = realof(x);
          if (!std::isfinite(r) || std::fabs(r) > 9.2e18) put(stars(n.w));
          else put(editI(std::llround(r), n.w, n.d, plus));
        }
        break;
      case FIX:
        put(text ? stars(n.w) : editF(realof(x), n.w, n.d, k, plus));
        break;
      case EXP:
      case DEXP:
        put(text ? stars(n.w) : editE(realof(x), n.w, n.d, n.e, k, n.code == DEXP ? 'D' : 'E', plus));
        break;
      case SCI:
        put(text ? stars(n.w) : editE(realof(x), n.w, n.d, n.e, 1, 'E', plus));
        break;
      case GEN:
        if (text) put(editA(x.t, n.w));
        else if (x.kind == FOut::Int) put(editI(x.i, n.w, -1, plus));
        else put(editG(realof(x), n.w, n.d, n.e, k, plus));
        break;
      case HEX:
      case OCT:
      case BIN: {
        int base = n.code == HEX ? 16 : n.code == OCT ? 8 : 2;
        unsigned long long bits = 0;
        if (text) {
          put(stars(n.w));
          break;
        }
        if (x.kind == FOut::Int) bits = static_cast<std::uint32_t>(x.i);
        else if (x.kind == FOut::Real) {
          std::uint32_t b;
          std::memcpy(&b, &x.r, sizeof b);
          bits = b;
        } else {
          std::memcpy(&bits, &x.d, sizeof bits);
        }
        put(editBits(bits, n.w, n.d, base));
        break;
      }
      case LOG: {
        bool t;
        if (text) t = !x.t.empty() && (x.t[0] == 'T' || x.t[0] == 't');
        else t = realof(x) != 0;
        put(justify(t ? "T" : "F", n.w));
        break;
      }
      case TXT:
        put(editA(text ? x.t : std::string_view(storage(x)), n.w));
        break;
      default:
        break;
    }
  }
};

// ---------------------------------------------------------------------------------------
// Input editing

bool blank(char c) { return c == ' ' || c == '\t'; }

// The field without blanks (BN), or with embedded and trailing blanks as zeros (BZ).
std::string compact(std::string_view f, bool bz) {
  std::string s;
  s.reserve(f.size());
  bool started = false;
  for (char c : f) {
    if (blank(c)) {
      if (bz && started) s.push_back('0');
      continue;
    }
    started = true;
    s.push_back(c);
  }
  return s;
}

// An integer: optional sign and digits, within 32 bits. Blanks of a formatted field are
// dropped (BN) or zeros after its first other character (BZ); list items hold none.
bool readint(std::string_view f, bool bz, long long& out) {
  out = 0;
  long long v = 0;
  bool started = false, neg = false, digit = false;
  for (char c : f) {
    if (blank(c)) {
      if (!(bz && started)) continue;
      c = '0';
    }
    if (!started) {
      started = true;
      if (c == '+' || c == '-') {
        neg = c == '-';
        continue;
      }
    }
    if (c < '0' || c > '9') return false;
    digit = true;
    v = v * 10 + (c - '0');
    if (v > 2147483648LL) return false;
  }
  if (!started) return true;
  if (!digit) return false;
  if (neg) v = -v;
  if (v > INT_MAX) return false;
  out = v;
  return true;
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t j = 0; j < a.size(); ++j) {
    char c = a[j];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != b[j]) return false;
  }
  return true;
}

// A real field as F/E/G input with d implied decimals and scale k: into a decimal text
// "[-]digits e exp" that strtod/strtof convert with correct rounding. strict asks for at
// least one digit (list-directed input); a formatted field of only a sign or point reads 0.
bool realtext(std::string_view s, int d, int k, bool strict, std::string& out) {
  std::size_t j = 0;
  std::string sign;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
    if (s[j] == '-') sign = "-";
    ++j;
  }
  std::string_view rest = s.substr(j);
  if (ieq(rest, "INF") || ieq(rest, "INFINITY") || ieq(rest, "NAN")) {
    out = sign + std::string(rest);
    return true;
  }
  std::string digits;
  bool point = false;
  long long frac = 0;
  for (; j < s.size(); ++j) {
    char c = s[j];
    if (c >= '0' && c <= '9') {
      if (!(digits.empty() && c == '0')) digits.push_back(c);  // leading zeros are dropped
      if (point) ++frac;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  bool anydigit = false;
  for (std::size_t q = 0; q < j; ++q)
    if (s[q] >= '0' && s[q] <= '9') anydigit = true;
  if (strict && !anydigit) return false;
  bool hasexp = false;
  long long ev = 0;
  if (j < s.size()) {
    char c = s[j];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q') {
      ++j;
    } else if (c != '+' && c != '-') {
      return false;
    }
    bool eneg = false;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
      eneg = s[j] == '-';
      ++j;
    }
    if (j >= s.size()) return false;
    for (; j < s.size(); ++j) {
      if (s[j] < '0' || s[j] > '9') return false;
      if (ev < 100000000) ev = ev * 10 + (s[j] - '0');
    }
    if (eneg) ev = -ev;
    hasexp = true;
  }
  if (s.size() == 1 && !sign.empty() && s[0] == '-') sign.clear();  // "-" alone reads as +0
  long long x = ev - frac;
  if (!point) x -= d;
  if (!hasexp) x -= k;
  out = sign + (digits.empty() ? std::string("0") : digits) + "e" + std::to_string(x);
  return true;
}

// The common form of a real field read straight from the record: blanks around it only,
// an optional sign, digits with one point, an optional exponent of E or e, an optional sign
// and digits. On this form realtext and std::from_chars read the same decimal value, and
// both round it correctly to the target's type: the value is the same to the bit. Every
// other form (implied decimals, the scale factor without exponent, BZ zeros, blanks inside,
// D or Q or a sign for the letter, INF and NAN, a value out of range) goes to realtext.
template <class T>
[[gnu::always_inline]] inline bool commonreal(const char* b, const char* const end, int d, std::chars_format form,
                                              bool bz, T& v) {
  while (b < end && blank(*b)) ++b;
  if (b == end) return false;
  const char* p = *b == '+' || *b == '-' ? b + 1 : b;
  // A digit or point first keeps out a blank field, INF and NAN and a second sign.
  if (p == end || !((*p >= '0' && *p <= '9') || *p == '.')) return false;
  // Without a point the field has implied decimals. In the form the point follows the
  // leading digits; a point anywhere else fails the conversion below all the same.
  if (d != 0) {
    const char* q = p;
    while (q < end && *q >= '0' && *q <= '9') ++q;
    if (q == end || *q != '.') return false;
  }
  T x;
  auto [ptr, ec] = std::from_chars(*b == '+' ? p : b, end, x, form);
  if (ec != std::errc()) return false;  // the target keeps its value
  // Only blanks may follow the number, and under BZ none (they read as zeros).
  if (ptr != end) {
    if (bz) return false;
    for (; ptr < end; ++ptr)
      if (!blank(*ptr)) return false;
  }
  v = x;
  return true;
}
// The form of from_chars for a field under the scale factor K: without an exponent the scale
// factor divides the value, and the scientific form wants the exponent.
std::chars_format realform(int k) { return k != 0 ? std::chars_format::scientific : std::chars_format::general; }
template <class T>
bool commonreal(std::string_view f, int d, int k, bool bz, T& v) {
  return commonreal(f.data(), f.data() + f.size(), d, realform(k), bz, v);
}

// The implied decimals of a real field read by N, and the scale factor that divides a value
// without exponent under the scale K in force (ES takes none).
int realdecimals(const Node& n) { return n.d < 0 ? 0 : n.d; }
int realscale(const Node& n, int k) { return n.code == SCI ? 0 : k; }

// A control edit on input: the column, the scale factor and the blank mode it sets.
void inputcontrol(const Node& n, std::size_t& pos, int& k, bool& bz) {
  switch (n.code) {
    case LIT: pos += n.lit.size(); break;
    case SKIP: case TABR: case TABL: case TAB: pos = tabbed(pos, n); break;
    case SCALE: k = n.d; break;
    case BLANKNULL: bz = false; break;
    case BLANKZERO: bz = true; break;
    default: break;
  }
}

// A record the reader takes its fields from, and how the next one is fetched: FETCH(view)
// sets the view to the next record and returns 0, or returns the status that ends the read.
template <class Fetch>
struct Reader {
  std::span<const FIn> t;
  Fetch& fetch;
  std::size_t next = 0;
  std::string_view cur;
  std::size_t pos = 0;
  int k = 0;
  bool bz = false;
  int status = 0;

  bool more() const { return status == 0 && next < t.size(); }
  std::size_t used() const { return next; }
  bool newrec() {
    if (status) return false;
    int s = fetch(cur);
    if (s) {
      status = s;
      return false;
    }
    pos = 0;
    return true;
  }
  // The next w columns; a field is cut at the end of the record (as gfortran does: for A
  // input the field is then shorter, and BZ does not turn the missing columns into zeros).
  std::string_view field(int w) {
    std::string_view f;
    if (pos < cur.size()) f = cur.substr(pos, w);
    pos += w;
    return f;
  }
  void control(const Node& n) { inputcontrol(n, pos, k, bz); }
  // A text read by A into LEN characters: its rightmost LEN, or the text padded with blanks.
  static void fittext(char* dst, std::size_t len, std::string_view f) {
    if (f.size() >= len) {
      std::memcpy(dst, f.data() + (f.size() - len), len);
      return;
    }
    if (!f.empty()) std::memcpy(dst, f.data(), f.size());
    std::memset(dst + f.size(), ' ', len - f.size());
  }
  // Stores a text read by A into a target of length len (0: the field as it is).
  static void storetext(std::string& dst, std::string_view f) {
    if (dst.empty()) dst.assign(f);
    else fittext(dst.data(), dst.size(), f);
  }
  bool readA(const Node& n, const FIn& x) {
    if (x.kind == FIn::Text) {
      auto& s = *static_cast<std::string*>(x.p);
      int w = n.w;
      if (w < 0) w = s.empty() ? (cur.size() > pos ? static_cast<int>(cur.size() - pos) : 0) : static_cast<int>(s.size());
      storetext(s, field(w));
      return true;
    }
    // A number target holds text in its storage bytes.
    const std::size_t size = x.kind == FIn::Double ? 8 : 4;
    const int w = n.w < 0 ? static_cast<int>(size) : n.w;
    char s[8];
    fittext(s, size, field(w));
    std::memcpy(x.p, s, size);
    return true;
  }
  bool storeint(const FIn& x, long long v) {
    switch (x.kind) {
      case FIn::Int: *static_cast<int*>(x.p) = static_cast<int>(v); return true;
      case FIn::Real: *static_cast<float*>(x.p) = static_cast<float>(v); return true;
      case FIn::Double: *static_cast<double*>(x.p) = static_cast<double>(v); return true;
      default: return false;
    }
  }
  // A real read as a double into a DOUBLE target, or into an INTEGER target truncated toward
  // zero.
  static bool storedouble(const FIn& x, double v) {
    if (x.kind == FIn::Double) {
      *static_cast<double*>(x.p) = v;
      return true;
    }
    if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    *static_cast<int*>(x.p) = static_cast<int>(v);
    return true;
  }
  bool readreal(const Node& n, const FIn& x) {
    const std::string_view raw = field(n.w);
    if (x.kind == FIn::Text) return false;
    const int d = realdecimals(n);
    const int scale = realscale(n, k);
    if (x.kind == FIn::Real) {
      if (commonreal(raw, d, scale, bz, *static_cast<float*>(x.p))) return true;
    } else if (double v; commonreal(raw, d, scale, bz, v)) {
      return storedouble(x, v);
    }
    const std::string f = compact(raw, bz);
    if (f.empty()) return storeint(x, 0);
    std::string txt;
    if (!realtext(f, d, scale, false, txt)) return false;
    if (x.kind != FIn::Real) return storedouble(x, std::strtod(txt.c_str(), nullptr));
    *static_cast<float*>(x.p) = std::strtof(txt.c_str(), nullptr);
    return true;
  }
  bool readbits(const Node& n, const FIn& x) {
    const int base = n.code == HEX ? 16 : n.code == OCT ? 8 : 2;
    const unsigned long long limit = x.kind == FIn::Double ? ~0ULL : 0xFFFFFFFFULL;
    unsigned long long v = 0;
    for (char c : field(n.w)) {
      if (blank(c)) continue;
      int dgt;
      if (c >= '0' && c <= '9') dgt = c - '0';
      else if (c >= 'A' && c <= 'F') dgt = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') dgt = c - 'a' + 10;
      else return false;
      if (dgt >= base) return false;
      if (v > (limit - static_cast<unsigned>(dgt)) / static_cast<unsigned>(base)) return false;
      v = v * static_cast<unsigned>(base) + static_cast<unsigned>(dgt);
    }
    if (x.kind == FIn::Int || x.kind == FIn::Real) {
      std::uint32_t b = static_cast<std::uint32_t>(v);
      std::memcpy(x.p, &b, sizeof b);
    } else if (x.kind == FIn::Double) {
      std::memcpy(x.p, &v, sizeof v);
    } else {
      return false;
    }
    return true;
  }
  bool readL(const Node& n, const FIn& x) {
    const std::string_view raw = field(n.w);
    std::size_t j = 0;
    while (j < raw.size() && blank(raw[j])) ++j;
    if (j < raw.size() && raw[j] == '.') ++j;
    while (j < raw.size() && blank(raw[j])) ++j;
    bool v;
    if (j >= raw.size()) v = false;
    else if (raw[j] == 'T' || raw[j] == 't') v = true;
    else if (raw[j] == 'F' || raw[j] == 'f') v = false;
    else return false;
    return storeint(x, v ? 1 : 0);
  }
  bool readI(const Node& n, const FIn& x) {
    long long v;
    if (!readint(field(n.w), bz, v)) return false;
    return storeint(x, v);
  }
  void data(const Node& n) {
    const FIn& x = t[next];
    bool ok = false;
    switch (n.code) {
      case INT: ok = readI(n, x); break;
      case FIX: case EXP: case DEXP: case SCI: ok = readreal(n, x); break;
      case GEN:
        if (x.kind == FIn::Text) ok = readA(n, x);
        else if (x.kind == FIn::Int) ok = readI(n, x);
        else ok = readreal(n, x);
        break;
      case HEX: case OCT: case BIN: ok = readbits(n, x); break;
      case LOG: ok = readL(n, x); break;
      case TXT: ok = readA(n, x); break;
      default: break;
    }
    if (!ok) {
      status = 1;
      return;
    }
    ++next;
  }
};

template <class Fetch>
int readwith(const Layout& f, std::span<const FIn> targets, Fetch fetch) {
  Reader<Fetch> r{targets, fetch, 0, {}, 0, 0, false, 0};
  int s = fetch(r.cur);
  if (s) return s;
  run(f, r);
  // Targets left when the walk ended: the layout has no data descriptor to read them.
  if (r.status == 0 && r.next < targets.size()) r.status = 1;
  return r.status;
}
template <class Fetch>
int readwith(std::string_view format, std::span<const FIn> targets, Fetch fetch) {
  return readwith(layout(format), targets, fetch);
}

// The fields of one record as a read of the targets meets them: each data edit with the
// column it starts at and the scale factor and blank mode in force there.
struct Field {
  const Node* edit;  // in the layout, which the list holds
  std::size_t pos;
  std::size_t end;   // pos + the field's width
  int k;
  bool bz;
  // The fields read in place: a REAL target under F, E, D, ES or G in the common form (with
  // the field's decimals and scale factor), an INTEGER target under I or G.
  enum Kind : char { OTHER, REAL, INT } kind = OTHER;
  void* target = nullptr;
  int reald = 0;
  std::chars_format realform = std::chars_format::general;
};

// Walks the layout as a read of the targets would, without a record, noting each field. No
// list comes of a layout whose read needs a second record ("/", reversion), has a field whose
// width is only known from the record or the target (A without a width), or leaves targets
// without a field.
struct Planner {
  std::span<const FIn> t;
  std::vector<Field> fields;
  std::size_t pos = 0;
  int k = 0;
  bool bz = false;
  bool ok = true;

  bool more() const { return ok && fields.size() < t.size(); }
  std::size_t used() const { return fields.size(); }
  bool newrec() { return ok = false; }
  void control(const Node& n) { inputcontrol(n, pos, k, bz); }
  void data(const Node& n) {
    if (n.w < 0) {
      ok = false;
      return;
    }
    Field f{&n, pos, pos + n.w, k, bz};
    // The fields data() sends to readreal for a REAL target and to readI for an INTEGER one.
    const FIn& x = t[fields.size()];
    const bool real = n.code == FIX || n.code == EXP || n.code == DEXP || n.code == SCI || n.code == GEN;
    if (real && x.kind == FIn::Real) {
      f.kind = Field::REAL;
      f.target = x.p;
      f.reald = realdecimals(n);
      f.realform = realform(realscale(n, k));
    } else if ((n.code == INT || n.code == GEN) && x.kind == FIn::Int) {
      f.kind = Field::INT;
      f.target = x.p;
    }
    fields.push_back(f);
    pos += n.w;
  }
};

}  // namespace

std::vector<std::string> fmtrecords(std::string_view format, const std::vector<FOut>& values) {
  const Layout& f = layout(format);
  Writer w{values, 0, {}, {}, 0, 0, false};
  run(f, w);
  w.recs.push_back(std::move(w.cur));
  return std::move(w.recs);
}

int fmtparse(std::string_view format, std::span<const std::string> records, const std::vector<FIn>& targets) {
  std::size_t next = 0;
  return readwith(format, targets, [&](std::string_view& rec) {
    if (next >= records.size()) return IOEOF;
    rec = records[next++];
    return 0;
  });
}

int fmtreadrecord(std::string_view record, std::string_view format, std::span<const FIn> targets) {
  bool given = false;
  return readwith(format, targets, [&](std::string_view& rec) {
    if (given) return IOEOF;
    given = true;
    rec = record;
    return 0;
  });
}

struct FmtReader::Plan {
  std::shared_ptr<const Layout> layout;
  std::vector<FIn> targets;
  std::vector<Field> fields;  // empty: the general read
};

FmtReader::FmtReader(std::string_view format, std::span<const FIn> targets) {
  auto p = std::make_shared<Plan>();
  p->layout = layoutof(format);
  p->targets.assign(targets.begin(), targets.end());
  Planner pl{p->targets, {}};
  run(*p->layout, pl);
  if (pl.ok && pl.fields.size() == targets.size() && !targets.empty()) p->fields = std::move(pl.fields);
  plan_ = std::move(p);
}

int FmtReader::read(std::string_view record) const {
  const Plan& p = *plan_;
  bool given = false;
  auto one = [&](std::string_view& rec) {
    if (given) return IOEOF;
    given = true;
    rec = record;
    return 0;
  };
  if (p.fields.empty()) return readwith(*p.layout, p.targets, one);
  // Each field where the walk would meet it, read by the same edit as the walk reads it.
  Reader<decltype(one)> r{p.targets, one, 0, record, 0, 0, false, 0};
  const std::size_t nfields = p.fields.size();
  const Field* const fields = p.fields.data();
  for (std::size_t i = 0; i < nfields; ++i) {
    const Field& f = fields[i];
    if (f.kind != Field::OTHER) {
      // The field's columns, cut at the end of the record as Reader::field cuts them.
      const char* b = record.data() + std::min(f.pos, record.size());
      const char* e = record.data() + record.size();
      if (f.end <= record.size()) {
        b = record.data() + f.pos;
        e = record.data() + f.end;
      }
      // The common form of a REAL field, as readreal takes it first.
      if (f.kind == Field::REAL && commonreal(b, e, f.reald, f.realform, f.bz, *static_cast<float*>(f.target)))
        continue;
      // An INTEGER field, as readI reads and stores it.
      if (long long v; f.kind == Field::INT && readint(std::string_view(b, e - b), f.bz, v)) {
        *static_cast<int*>(f.target) = static_cast<int>(v);
        continue;
      }
    }
    // Any other field, or one that did not read above: the walk's own step, which gives
    // the same value or the same failure.
    r.next = i;
    r.pos = f.pos;
    r.k = f.k;
    r.bz = f.bz;
    r.data(*f.edit);
    if (r.status) return r.status;
  }
  return 0;
}

bool FmtReader::laidout() const { return !plan_->fields.empty(); }

int fmtwriterecords(int unit, const std::vector<std::string>& records) {
  for (const auto& r : records) {
    int rc = writeline(unit, r);
    if (rc) return rc;
  }
  return 0;
}

void say(std::string_view line) { writeline(6, line); }

int fmtreadunit(int unit, std::string_view format, std::span<const FIn> targets) {
  std::string line;
  return readwith(format, targets, [&](std::string_view& rec) {
    int rc = readtext(unit, line);
    rec = line;
    return rc;
  });
}

// ---------------------------------------------------------------------------------------
// List-directed input

namespace {

bool listsep(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/' || c == '\r'; }

// Stores one list item into a target; false when it does not read as the target wants.
bool listitem(const std::string& v, bool quoted, const FIn& x) {
  if (x.kind == FIn::Text) {
    auto& s = *static_cast<std::string*>(x.p);
    if (s.empty()) s = v;
    else fassign(s, v);
    return true;
  }
  if (quoted) return false;
  if (x.kind == FIn::Int) {
    long long i;
    if (v.empty() || !readint(v, false, i)) return false;
    *static_cast<int*>(x.p) = static_cast<int>(i);
    return true;
  }
  std::string txt;
  if (!realtext(v, 0, 0, true, txt)) return false;
  if (x.kind == FIn::Real) *static_cast<float*>(x.p) = std::strtof(txt.c_str(), nullptr);
  else *static_cast<double*>(x.p) = std::strtod(txt.c_str(), nullptr);
  return true;
}

}  // namespace

int listread(std::string_view text, std::span<const FIn> targets) {
  std::size_t i = 0, t = 0;
  const std::size_t n = text.size();
  bool aftervalue = false;  // a comma right after a value only separates
  while (t < targets.size()) {
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
    if (i >= n) return IOEOF;
    char c = text[i];
    if (c == '/') return 0;
    if (c == ',') {
      ++i;
      if (!aftervalue) ++t;  // null value: the target keeps its value
      aftervalue = false;
      continue;
    }
    // r*value or r* (r null values)
    int rep = 1;
    std::size_t j = i;
    while (j < n && text[j] >= '0' && text[j] <= '9') ++j;
    if (j > i && j < n && text[j] == '*') {
      long long r = 0;
      for (std::size_t q = i; q < j; ++q) r = std::min(r * 10 + (text[q] - '0'), 1000000000LL);
      if (r == 0) return 1;
      rep = static_cast<int>(r);
      i = j + 1;
    }
    std::string v;
    bool quoted = false, null = false;
    if (i < n && (text[i] == '\'' || text[i] == '"')) {
      const char q = text[i++];
      quoted = true;
      for (;;) {
        if (i >= n) break;  // an unterminated text runs to the end of the line
        char ch = text[i++];
        if (ch == q) {
          if (i < n && text[i] == q) {
            v.push_back(q);
            ++i;
            continue;
          }
          break;
        }
        v.push_back(ch);
      }
    } else {
      std::size_t b = i;
      while (i < n && !listsep(text[i])) ++i;
      v = std::string(text.substr(b, i - b));
      null = v.empty();  // "r*" followed by a separator
    }
    for (int r = 0; r < rep && t < targets.size(); ++r, ++t)
      if (!null && !listitem(v, quoted, targets[t])) return 1;
    aftervalue = true;
  }
  return 0;
}

}  // namespace kvel
