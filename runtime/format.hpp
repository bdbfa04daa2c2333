#pragma once
// Formatted records by edit-descriptor layouts, as the record layouts are written:
// "(I5,5X,A)", "(2X,12(A,1X))", "(3F10.5,I3,I7,1P31E15.8)". Records match those gfortran
// writes and reads for the same layout.
// Descriptors: Iw, Iw.m, Fw.d, Ew.d, Ew.dEe, Dw.d, ESw.d, Gw.d, Gw.dEe, Zw, Zw.m (also Ow, Bw),
// Lw, kP, Aw, A, nX, Tn, TLn, TRn, "/", ":", SP, SS, S, BN, BZ, quoted literals ('...' or
// "...", a doubled quote stands for one) and nH literals, repeat counts and nested groups,
// with format reversion to the last top-level group (with its repeat count) when items
// remain. A w of 0 (I0, F0.d) is the minimal width. A layout text that does not parse is a
// programmer's error: std::invalid_argument. Each layout text is parsed once and cached.
// Output: a value too wide for its field is written as w asterisks; the output ends at the
// first data descriptor (or ":") with no item left; trailing X/T/TR add no blanks.
// Mixed kinds: a real under I is rounded to the nearest integer; an integer under F/E/G is
// written as its real value, under G as Iw; a text under I/F/E/Z is w asterisks, under G as
// Aw; a number under A writes its storage bytes (so a char passed as an int prints by A1).
// Input: a blank field reads as 0; blanks inside a numeric field are ignored (BN) or zeros
// (BZ); an F/E/G field without a point has d implied decimals; under kP a field without
// exponent is divided by 10^k; an exponent is E, D or Q, an optional sign and digits, or a
// sign and digits right after the mantissa ("1.5-2"). A field ends at the end of the record: numeric fields read the missing columns as
// blanks, and Aw with w beyond the record takes only the columns there. A into a text of
// length len: A reads len columns; Aw with w >= len takes the rightmost len of the field,
// with w < len the field blank-padded; a text target of length 0 takes the field as it is
// (A: the rest of the record). A real field into an integer target is truncated toward zero.
// A field that does not read (another character, an integer beyond 32 bits, a text target
// under a numeric descriptor) stops the read with status 1; nothing throws.
#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/units.hpp"  // IOEOF

namespace kvel {

// One value for output.
struct FOut {
  enum Kind { Int, Real, Double, Text } kind;
  int i = 0;
  float r = 0;
  double d = 0;
  std::string_view t;
};

// One target for input. A text target reads into the string, whose length is the variable's
// declared length (A without width reads that many columns).
struct FIn {
  enum Kind { Int, Real, Double, Text } kind;
  void* p;
};

// The targets of one read, held in place up to a record's worth and on the heap beyond.
class FInList {
 public:
  void push_back(const FIn& x) {
    if (n_ < INPLACE) {
      a_[n_++] = x;
      return;
    }
    if (v_.empty()) v_.assign(a_.begin(), a_.end());
    v_.push_back(x);
    ++n_;
  }
  std::span<const FIn> span() const {
    return n_ <= INPLACE ? std::span<const FIn>(a_.data(), n_) : std::span<const FIn>(v_);
  }

 private:
  static constexpr std::size_t INPLACE = 64;
  std::array<FIn, INPLACE> a_;
  std::size_t n_ = 0;
  std::vector<FIn> v_;
};

namespace fdetail {
inline void add(std::vector<FOut>& v, int x) { v.push_back({FOut::Int, x, 0, 0, {}}); }
inline void add(std::vector<FOut>& v, float x) { v.push_back({FOut::Real, 0, x, 0, {}}); }
inline void add(std::vector<FOut>& v, double x) { v.push_back({FOut::Double, 0, 0, x, {}}); }
inline void add(std::vector<FOut>& v, std::string_view x) { v.push_back({FOut::Text, 0, 0, 0, x}); }
inline void add(std::vector<FOut>& v, const std::string& x) { add(v, std::string_view(x)); }
inline void add(std::vector<FOut>& v, const char* x) { add(v, std::string_view(x)); }
template <class T>
void add(std::vector<FOut>& v, std::span<T> xs) {
  for (const auto& x : xs) add(v, x);
}
template <class T, std::size_t N>
void add(std::vector<FOut>& v, const std::array<T, N>& xs) {
  for (const auto& x : xs) add(v, x);
}
template <class T>
void add(std::vector<FOut>& v, const std::vector<T>& xs) {
  for (const auto& x : xs) add(v, x);
}

inline void add(FInList& v, int& x) { v.push_back({FIn::Int, &x}); }
inline void add(FInList& v, float& x) { v.push_back({FIn::Real, &x}); }
inline void add(FInList& v, double& x) { v.push_back({FIn::Double, &x}); }
inline void add(FInList& v, std::string& x) { v.push_back({FIn::Text, &x}); }
template <class T>
void add(FInList& v, std::span<T> xs) {
  for (auto& x : xs) add(v, x);
}
template <class T, std::size_t N>
void add(FInList& v, std::array<T, N>& xs) {
  for (auto& x : xs) add(v, x);
}
template <class T>
void add(FInList& v, std::vector<T>& xs) {
  for (auto& x : xs) add(v, x);
}
}  // namespace fdetail

// Writes the values by the layout; returns the records ("/" and reversion start new ones).
std::vector<std::string> fmtrecords(std::string_view format, const std::vector<FOut>& values);

// Reads the targets from the records by the layout. Returns 0 when every target was read,
// 1 when a field does not read as its descriptor wants (the targets read before keep their
// values), IOEOF when the layout needs more records than given.
int fmtparse(std::string_view format, std::span<const std::string> records, const std::vector<FIn>& targets);

// The records of a write joined by '\n' (one record: no line end at all).
template <class... A>
std::string fmt(std::string_view format, const A&... a) {
  std::vector<FOut> v;
  (fdetail::add(v, a), ...);
  std::string out;
  auto recs = fmtrecords(format, v);
  for (std::size_t i = 0; i < recs.size(); ++i) {
    if (i) out.push_back('\n');
    out += recs[i];
  }
  return out;
}

// Writes each record as a line of the unit; returns the I/O status.
int fmtwriterecords(int unit, const std::vector<std::string>& records);
// Writes LINE on the terminal (unit 6) as one record of the layout (A).
void say(std::string_view line);
template <class... A>
int fmtwrite(int unit, std::string_view format, const A&... a) {
  std::vector<FOut> v;
  (fdetail::add(v, a), ...);
  return fmtwriterecords(unit, fmtrecords(format, v));
}

// Internal read from one record of text: as fmtparse of that one record. The fields are
// read in place, without a copy of the record or of a field.
int fmtreadrecord(std::string_view record, std::string_view format, std::span<const FIn> targets);
template <class... A>
int fmtread(std::string_view record, std::string_view format, A&... a) {
  FInList v;
  (fdetail::add(v, a), ...);
  return fmtreadrecord(record, format, v.span());
}
// Reads of one record at a time by one layout into the same targets, as the lines of a list
// are read: the layout is looked up once, and when one record holds every target the fields
// are laid out once (column, width, edit, scale factor and blank mode) and each read takes
// them in turn. A read gives what fmtreadrecord gives for the same record, layout and targets.
class FmtReader {
 public:
  FmtReader(std::string_view format, std::span<const FIn> targets);
  int read(std::string_view record) const;
  // Whether the fields were laid out (else each read walks the layout).
  bool laidout() const;

 private:
  struct Plan;
  std::shared_ptr<const Plan> plan_;
};

// The targets of a read repeated into the same variables, gathered once for fmtreadrecord.
template <class... A>
FInList fmttargets(A&... a) {
  FInList v;
  (fdetail::add(v, a), ...);
  return v;
}

// Reads records from a unit as the layout needs them ("/" and reversion read the next line;
// a line end CR LF counts as LF); returns 0, 1 on a bad field, or the unit's I/O status
// (negative at end of file).
int fmtreadunit(int unit, std::string_view format, std::span<const FIn> targets);
template <class... A>
int fmtreadu(int unit, std::string_view format, A&... a) {
  FInList v;
  (fdetail::add(v, a), ...);
  return fmtreadunit(unit, format, v.span());
}

// List-directed read of numbers and texts from one line (free format): items separated by
// blanks and/or commas; two commas in a row (or a leading comma) leave a target unchanged;
// "r*value" repeats a value and "r*" skips r targets; texts may be quoted ('...' or "...")
// or a word without blanks, commas or "/"; a "/" ends the list, leaving the remaining
// targets unchanged. An integer target takes only an optional sign and digits.
// Returns 0 when every target was read or "/" ended the list, 1 when an item does not read
// (the targets read before keep their values), IOEOF when the text ends before the last
// target (the remaining targets unchanged).
int listread(std::string_view text, std::span<const FIn> targets);
template <class... A>
int lstread(std::string_view text, A&... a) {
  FInList v;
  (fdetail::add(v, a), ...);
  return listread(text, v.span());
}

}  // namespace kvel
