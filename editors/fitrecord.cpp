#include "editors/fitrecord.hpp"

#include <cctype>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace kvel {
namespace {

// One edit descriptor of a layout with its groups and repeat counts unrolled.
struct Piece {
  std::string text;   // as it goes into a rebuilt layout
  bool data = false;  // takes a value
  std::string name;   // of a data descriptor whose decimals may be lowered (F, E, D, ES, EN)
  int w = 0;
  int d = 0;
  std::string tail;   // what follows w.d (the exponent width of Ew.dEe)
  void settext() { text = name + std::to_string(w) + "." + std::to_string(d) + tail; }
};

// A descriptor that takes no value (a literal, nX, "/", ":").
Piece plain(std::string text) {
  Piece p;
  p.text = std::move(text);
  return p;
}

class Flattener {
 public:
  explicit Flattener(std::string_view layout) : s_(layout) {}

  std::vector<Piece> run() {
    skipblanks();
    if (p_ >= s_.size() || s_[p_] != '(') fail();
    ++p_;
    std::vector<Piece> out;
    list(out);
    return out;
  }

 private:
  std::string_view s_;
  std::size_t p_ = 0;

  [[noreturn]] void fail() const {
    throw std::invalid_argument("fitrecords: layout not handled: " + std::string(s_));
  }

  char at() const { return p_ < s_.size() ? s_[p_] : '\0'; }
  char upat() const { return static_cast<char>(std::toupper(static_cast<unsigned char>(at()))); }
  void skipblanks() {
    while (at() == ' ') ++p_;
  }
  bool digit() const { return std::isdigit(static_cast<unsigned char>(at())) != 0; }
  int number() {
    int n = 0;
    while (digit()) n = 10 * n + (s_[p_++] - '0');
    return n;
  }

  // The items up to the closing parenthesis of the group.
  void list(std::vector<Piece>& out) {
    for (;;) {
      skipblanks();
      const char c = at();
      if (c == '\0') fail();
      if (c == ')') {
        ++p_;
        return;
      }
      if (c == ',') {
        ++p_;
        continue;
      }
      if (c == '/' || c == ':') {
        out.push_back(plain(std::string(1, c)));
        ++p_;
        continue;
      }
      if (c == '\'' || c == '"') {
        literal(out);
        continue;
      }
      const bool counted = digit();
      const int r = counted ? number() : 1;
      skipblanks();
      if (at() == '(') {
        ++p_;
        std::vector<Piece> sub;
        list(sub);
        for (int i = 0; i < r; ++i) out.insert(out.end(), sub.begin(), sub.end());
        continue;
      }
      const char u = upat();
      if (u == 'X') {
        ++p_;
        out.push_back(plain(std::to_string(r) + "X"));
        continue;
      }
      if (counted && (u == 'P' || u == 'H')) fail();  // scale factors and Hollerith texts
      descriptor(out, r);
    }
  }

  void literal(std::vector<Piece>& out) {
    const char q = at();
    const std::size_t start = p_++;
    for (;;) {
      if (at() == '\0') fail();
      if (at() == q) {
        ++p_;
        if (at() != q) break;  // a doubled quote stands for one
      }
      ++p_;
    }
    out.push_back(plain(std::string(s_.substr(start, p_ - start))));
  }

  void descriptor(std::vector<Piece>& out, int r) {
    std::string name;
    while (std::isalpha(static_cast<unsigned char>(at()))) name.push_back(upat()), ++p_;
    if (name.empty()) fail();
    const std::size_t start = p_;
    const bool haswidth = digit();
    const int w = number();
    int d = 0;
    bool hasd = false;
    if (at() == '.') {
      ++p_;
      hasd = true;
      d = number();
    }
    std::string tail;
    if (upat() == 'E' && p_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_ + 1]))) {
      tail.push_back('E');
      ++p_;
      tail += std::to_string(number());
    }
    Piece piece;
    piece.text = name + std::string(s_.substr(start, p_ - start));
    static const char* const nondata[] = {"T", "TL", "TR", "SP", "SS", "S", "BN", "BZ"};
    for (const char* n : nondata)
      if (name == n) {
        for (int i = 0; i < r; ++i) out.push_back(piece);
        return;
      }
    piece.data = true;
    if ((name == "F" || name == "E" || name == "D" || name == "ES" || name == "EN") && haswidth && hasd) {
      piece.name = name;
      piece.w = w;
      piece.d = d;
      piece.tail = tail;
    }
    for (int i = 0; i < r; ++i) out.push_back(piece);
  }
};

bool numeric(const FOut& v) { return v.kind == FOut::Real || v.kind == FOut::Double || v.kind == FOut::Int; }

// A real that is not a number or is infinite: a field would hold "NaN" or "Infinity", which
// no reader of the record takes for the value it stands for.
bool nonfinite(const FOut& v) {
  return (v.kind == FOut::Real && !std::isfinite(v.r)) || (v.kind == FOut::Double && !std::isfinite(v.d));
}

// True when V written by the piece with D decimals holds no asterisk.
bool fits(const Piece& piece, int d, const FOut& v) {
  Piece p = piece;
  p.d = d;
  p.settext();
  const auto recs = fmtrecords("(" + p.text + ")", {v});
  return !recs.empty() && recs[0].find('*') == std::string::npos;
}

}  // namespace

int fitrecords(std::string_view layout, const std::vector<FOut>& values, std::vector<std::string>& records) {
  std::vector<Piece> pieces = Flattener(layout).run();
  std::size_t vi = 0;
  bool changed = false;
  for (auto& piece : pieces) {
    if (!piece.data) continue;
    if (vi >= values.size()) break;
    const FOut& v = values[vi];
    if (nonfinite(v)) return static_cast<int>(vi);
    if (!piece.name.empty() && numeric(v)) {
      int d = piece.d;
      while (d >= 0 && !fits(piece, d, v)) --d;
      if (d < 0) return static_cast<int>(vi);
      if (d != piece.d) {
        piece.d = d;
        piece.settext();
        changed = true;
      }
    }
    ++vi;
  }
  if (vi < values.size())
    throw std::invalid_argument("fitrecords: more values than the layout holds: " + std::string(layout));
  if (!changed) {
    records = fmtrecords(layout, values);
    return -1;
  }
  std::string rebuilt = "(";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) rebuilt += ",";
    rebuilt += pieces[i].text;
  }
  rebuilt += ")";
  records = fmtrecords(rebuilt, values);
  return -1;
}

void saynofit(std::string_view what, std::string_view tail) {
  say(" *** " + std::string(what) + " does not fit its record in the experiment file" + std::string(tail));
}

}  // namespace kvel
