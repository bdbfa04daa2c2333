// The formatter's input side: records read by every layout the system reads with, into
// targets of the layout's own kinds and into targets of one other kind; the free-format
// reader of data files; and numbers taken from the input written back by the output layouts
// of the records the readers write.
// Input: byte 1 chooses the layout, byte 2 the kind of the targets; the rest is the text
// of the records, one a line.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.hpp"
#include "runtime/format.hpp"

using namespace kvel;

namespace {

struct Reading {
  const char* layout;
  const char* kinds;  // one letter a target: I integer, R real, D double, T text
};

// The layouts of the records and files the system reads.
const Reading READ[] = {
    {"(I5)", "I"},
    {"(9I5)", "IIIIIIIII"},
    {"(I2)", "I"},
    {"(Z8)", "I"},
    {"(Z9)", "I"},
    {"(F10.3)", "R"},
    {"(9F7.0)", "RRRRRRRRR"},
    {"(I1,I3)", "II"},
    {"(F10.0)", "R"},
    {"(9F7.0,F5.0)", "RRRRRRRRRR"},
    {"(3F10.0)", "RRR"},
    {"(3E15.4)", "RRR"},
    {"(I5,F8.3/A)", "IRT"},
    {"(I5,F10.5)", "IR"},
    {"(I4/A)", "IT"},
    {"(I3/I3)", "II"},
    {"(I10)", "I"},
    {"(F8.5)", "R"},
    {"(6F8.5)", "RRRRRR"},
    {"(F7.0,2F6.0,F7.0,6F6.0)", "RRRRRRRRRR"},
    {"(F15.3)", "R"},
    {"(D12.0)", "D"},
    {"(BZ,I5)", "I"},
    {"(A1)", "T"},
    {"(9X,I3)", "I"},
    {"(5X,9I5)", "IIIIIIIII"},
    {"(4(A,F8.0))", "TRTRTRTR"},
    {"(3X,I1)", "I"},
    {"(3I3)", "III"},
    {"(15I3)", "IIIIIIIIIIIIIII"},
    {"(10I5)", "IIIIIIIIII"},
    {"(3F10.5,I5,2X,A8,Z9,E15.7)", "RRRITIR"},
    {"(3F10.5)", "RRR"},
    {"(3F10.0,4X,A,I5)", "RRRTI"},
    {"(3E15.6,I3,2X,A1,4X,I1,4X,A)", "RRRITIT"},
    {"(2F10.0,3X,A,I5)", "RRTI"},
    {"(1X,10F6.0)", "RRRRRRRRRR"},
    {"(1PE15.8)", "R"},
    {"(I5,5X,A)", "IT"},
    {"(2X,I6,3I5,1X,6A1,F7.0,I4,I6,I7,I6)", "IIIITTTTTTRIIII"},
    {"(2X,I6,F8.2,3F9.3,F7.3,F7.0)", "IRRRRRR"},
    {"(2X,I6,A)", "IT"},
    {"(4X,3F9.0,2X,3F9.0)", "RRRRRR"},
    {"(3F10.5,I3,I7,1P31E15.8)", "RRRII" "RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR"},
};

// Output layouts of records whose values come from outside input.
const char* const WRITE[] = {"(3F10.5)", "(F15.3)", "(3F10.6)", "(F10.3)", "(1P3E15.7)", "(6F8.4)", "(F9.0)",
                             "(F8.5)", "(1P31E15.8)", "(G15.7)", "(E15.4)", "(F7.0)", "(F5.2)", "(I5)", "(I0)"};

struct Targets {
  std::vector<int> ints;
  std::vector<float> reals;
  std::vector<double> doubles;
  std::vector<std::string> texts;
  std::vector<FIn> in;

  explicit Targets(std::string_view kinds) : ints(kinds.size()), reals(kinds.size()), doubles(kinds.size()) {
    texts.reserve(kinds.size());
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      // Texts of the lengths the readers declare: one character, eight, the rest of a record.
      texts.emplace_back(k % 3 == 0 ? 1 : k % 3 == 1 ? 8 : 58, ' ');
      switch (kinds[k]) {
        case 'I': in.push_back({FIn::Int, &ints[k]}); break;
        case 'R': in.push_back({FIn::Real, &reals[k]}); break;
        case 'D': in.push_back({FIn::Double, &doubles[k]}); break;
        default: in.push_back({FIn::Text, &texts[k]}); break;
      }
    }
  }
};

std::vector<std::string> lines(std::string_view s) {
  std::vector<std::string> out;
  std::size_t b = 0;
  for (;;) {
    std::size_t e = s.find('\n', b);
    out.emplace_back(s.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Reading& r = READ[data[0] % std::size(READ)];
  const int kind = data[1] % 5;
  std::string_view body = fuzz::text(data + 2, size - 2);
  std::vector<std::string> recs = lines(body);

  Targets own(r.kinds);
  fmtparse(r.layout, recs, own.in);
  if (kind < 4) {
    Targets other(std::string(std::strlen(r.kinds), "IRDT"[kind]));
    fmtparse(r.layout, recs, other.in);
  }
  // The free-format reader, as the data files of the form-factor editors are read.
  Targets free(std::string_view("RRIT").substr(0, 1 + kind % 4));
  listread(recs.front(), free.in);

  // Numbers of the input's bytes through the output layouts.
  std::vector<float> f((size - 2) / 4);
  if (!f.empty()) std::memcpy(f.data(), data + 2, f.size() * 4);
  const char* w = WRITE[data[1] % std::size(WRITE)];
  if (std::string_view(w).find('I') != std::string_view::npos) {
    std::vector<int> v(f.size());
    if (!v.empty()) std::memcpy(v.data(), data + 2, v.size() * 4);
    fmt(w, v);
  } else {
    fmt(w, f);
    std::vector<double> d(f.begin(), f.end());
    fmt(w, d);
  }
  return 0;
}
