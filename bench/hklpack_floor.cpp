// The floor HKLPACK is measured against: the least a program must do to pack a reflection
// list. It reads LIST once in large blocks, takes the fixed columns of the layout
// (3F10.5,I3,I7,1P31E15.8) with std::from_chars, and writes the same 36-word little-endian
// records HKLPACK writes, one after the other, into OUT in large blocks. It knows only the
// forms hklpack_bench writes (blanks, sign, digits, point, E exponent) and checks nothing else.
//   hklpack_floor LIST OUT
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

static_assert(std::endian::native == std::endian::little, "the records are little-endian");

namespace {

constexpr std::size_t BLOCK = 1 << 20;

const char* skipblanks(const char* b, const char* e) {
  while (b < e && *b == ' ') ++b;
  if (b < e && *b == '+') ++b;
  return b;
}

template <class T>
T field(const char* line, std::size_t len, std::size_t at, std::size_t w) {
  T v = 0;
  if (at >= len) return v;
  const char* e = line + (at + w < len ? at + w : len);
  const char* b = skipblanks(line + at, e);
  while (e > b && e[-1] == ' ') --e;
  if (b < e) std::from_chars(b, e, v);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hklpack_floor LIST OUT\n");
    return 2;
  }
  int in = ::open(argv[1], O_RDONLY);
  int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) {
    std::perror("hklpack_floor");
    return 1;
  }
  std::vector<char> buf(BLOCK * 2);
  std::vector<char> obuf;
  obuf.reserve(BLOCK + 144);
  std::size_t have = 0;
  bool eof = false;
  while (!eof || have > 0) {
    if (!eof) {
      ssize_t n = ::read(in, buf.data() + have, buf.size() - have);
      if (n < 0) {
        std::perror("hklpack_floor");
        return 1;
      }
      if (n == 0) eof = true;
      have += static_cast<std::size_t>(n);
    }
    std::size_t p = 0;
    for (;;) {
      const char* nl = static_cast<const char*>(std::memchr(buf.data() + p, '\n', have - p));
      if (!nl && !(eof && p < have)) break;
      const char* line = buf.data() + p;
      std::size_t len = nl ? static_cast<std::size_t>(nl - line) : have - p;
      p += len + (nl ? 1 : 0);
      if (len && line[len - 1] == '\r') --len;
      float rec[36];
      for (int j = 0; j < 3; ++j) rec[j] = field<float>(line, len, 10 * j, 10);
      int w4 = field<int>(line, len, 30, 3), w5 = field<int>(line, len, 33, 7);
      std::memcpy(&rec[3], &w4, 4);
      std::memcpy(&rec[4], &w5, 4);
      for (int j = 0; j < 31; ++j) rec[5 + j] = field<float>(line, len, 40 + 15 * j, 15);
      obuf.insert(obuf.end(), reinterpret_cast<const char*>(rec), reinterpret_cast<const char*>(rec) + sizeof rec);
      if (obuf.size() >= BLOCK) {
        if (::write(out, obuf.data(), obuf.size()) != static_cast<ssize_t>(obuf.size())) {
          std::perror("hklpack_floor");
          return 1;
        }
        obuf.clear();
      }
    }
    std::memmove(buf.data(), buf.data() + p, have - p);
    have -= p;
    if (have == buf.size()) {
      std::fprintf(stderr, "hklpack_floor: a line longer than %zu bytes\n", buf.size());
      return 1;
    }
  }
  if (!obuf.empty() && ::write(out, obuf.data(), obuf.size()) != static_cast<ssize_t>(obuf.size())) {
    std::perror("hklpack_floor");
    return 1;
  }
  return ::close(out) == 0 ? 0 : 1;
}
