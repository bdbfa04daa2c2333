// The answer readers and the number parser: the input is what is typed, one answer a line,
// macro commands included. A fixed round of questions of every reader and type-ahead flag
// takes the answers until the input ends (which stops the run at the next question); then
// the parser and the item splitter take the input directly.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/harness.hpp"
#include "runtime/units.hpp"
#include "store/answers.hpp"
#include "store/terminal.hpp"

using namespace kvel;

namespace {

// The name typed after "@M" or "@R" is one of a few in the scratch folder, so that the
// macro files stay there; and no other answer names a file outside it, since a name asked
// for again after "File NOT found!!" is taken as typed: a "/" before a letter or a point
// becomes "|".
std::string answerlines(std::string_view in) {
  static const char* const NAMES[] = {"m1", "m2", "QUIT", "nosuch"};
  std::string out;
  bool name = false;
  std::size_t b = 0;
  while (b <= in.size()) {
    std::size_t e = in.find('\n', b);
    if (e == std::string_view::npos) e = in.size();
    std::string_view line = in.substr(b, e - b);
    const std::size_t from = out.size();
    if (name) {
      out += NAMES[line.empty() ? 0 : static_cast<unsigned char>(line[0]) % 4];
    } else {
      out += line;
    }
    for (std::size_t i = from; i + 1 < out.size(); ++i)
      if (out[i] == '/' && (std::isalpha(static_cast<unsigned char>(out[i + 1])) || out[i + 1] == '.')) out[i] = '|';
    name = line.size() >= 2 && line[0] == '@' && (line[1] == 'M' || line[1] == 'm' || line[1] == 'R' || line[1] == 'r');
    if (e < in.size()) out += '\n';
    b = e + 1;
  }
  return out;
}

void questions() {
  std::string one(1, ' '), eight(8, ' '), longer(255, ' '), line(80, ' ');
  int i = 5;
  float x = 2.0f;
  for (;;) {
    redtrmc("Enter a command (<?>,A,B)", 0, one);
    redtrmi("Enter a number", 1, i);
    redtrmr("Enter a|real number`ignored", 1, x);
    redtrmc("Enter a name", 1, eight);
    redtrmr("Enter ATNCOF(1)", 2, x);
    redtrmi("Enter a count", -1, i);
    redtrmc("Enter a file name (<?>,$,QUIT)| `", 2, longer);
    redtrmi("Enter a count", 0, i);
    redtrmr("Enter a real", -1, x);
    redtrml(" Enter a title for this experiment|", line);
    redtrmc("Another text", 1, longer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reset();
  std::remove("m1");
  std::remove("m2");
  std::string_view in = fuzz::text(data, size);
  fuzz::answers(answerlines(in));
  fuzz::guarded(questions);
  // A recording left running, or a replay cut off, ends here, so that the next input starts
  // on the terminal without a macro file.
  fuzz::reset();
  fuzz::answers("@Q\nx\n");
  fuzz::guarded([] {
    std::string line(8, ' ');
    redtrml("", line);
  });
  fuzz::reset();

  // The parser over the whole input with implied decimals, and the splitter item by item.
  int pos = 1, ierr = 0;
  const int n = static_cast<int>(in.size());
  sgflot(in, pos, n, size > 0 ? data[0] % 4 : 0, 1.5f, ierr);
  for (int start = 1; start <= n && start <= 64; ++start) {
    pos = start;
    sgflot(in, pos, n - start + 1, 0, 0.0f, ierr);
  }
  std::string word(20, ' ');
  int length = 0;
  pos = 1;
  for (int k = 0; k <= n + 1; ++k) extract(in, pos, word, length);
  return 0;
}
