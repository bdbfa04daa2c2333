// The answer readers over typed lines, in process: empty lines, "," and "/" defaults, the
// type-ahead flags, the number forms accepted and refused, text answers and separators. Each
// question is KIND;FLAG;DEFAULT;PROMPT as the terminal test driver takes it (and "x" the
// refusal of the answer just read), and the transcript is what the prompts, the error
// messages and the values print.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/answers.hpp"
#include "tests/support/cad4gen.hpp"
#include "tests/support/support.hpp"

namespace kvel {
namespace {

using test::pad;

// What the reader prints for the prompt "N". No line end follows it, so the next output, an error
// message or a value, continues on the same line.
const std::string N = " N >";  // number prompt "N"
const std::string T = " T >";  // text prompt "T"

// The refusal message the readers print: the bell, then on its own line the refused item
// blank-padded to 255 columns. A case passes the item as typed, as in error("12a") for the input
// "12a 4".
std::string error(const std::string& item) { return " Error in the string: \a\n " + pad(item, 255) + "\n"; }
// The line ask prints for a text answer: the value blank-padded to N columns inside brackets. N
// defaults to 20, the length ask gives a text answer whose KIND carries no number.
std::string text(const std::string& v, std::size_t n = 20) { return "C=[" + pad(v, n) + "]\n"; }

// Splits REST at its first ";" and returns the part before it. With no ";" left, the whole rest is
// returned and REST becomes empty. Three calls on "i;1;5;N" give "i", "1" and "5" and leave "N" as
// the prompt; on "x" they give "x" and then empty fields.
std::string field(std::string_view& rest) {
  auto p = rest.find(';');
  std::string f(rest.substr(0, p));
  rest = p == std::string_view::npos ? std::string_view() : rest.substr(p + 1);
  return f;
}

// Asks QUESTIONS with INPUT on standard input; what they print, each value on a line.
std::string ask(const std::vector<std::string>& questions, const std::string& input) {
  test::StdinAnswers in(input);
  return test::stdoutof([&] {
    for (const std::string& q : questions) {
      std::string_view rest = q;
      const std::string kind = field(rest);
      // atoi of an empty field gives 0, so a bare "x" question gets flag 0, while "-1" gives the
      // flag -1 that some cases use.
      const int flag = std::atoi(field(rest).c_str());
      const std::string deflt = field(rest);
      // Marks the answer just read as refused, so the next question is asked again on new input,
      // as the refusal cases expect.
      if (kind[0] == 'x') {
        refused();
      } else if (kind[0] == 'i') {
        // The variable starts at DEFAULT and only changes when the reader takes an answer, so the
        // printed value shows whether the default was kept.
        int v = std::atoi(deflt.c_str());
        redtrmi(rest, flag, v);
        writeline(6, "I=" + std::to_string(v));
      } else if (kind[0] == 'r') {
        float v = std::strtof(deflt.c_str(), nullptr);
        redtrmr(rest, flag, v);
        char buf[32];
        // to_chars with no format writes the shortest text that reads back as the same float, so
        // 1/3 prints as "0.33333334" and -25 as "-25", with no decimals.
        auto res = std::to_chars(buf, buf + sizeof buf, v);
        writeline(6, "R=" + std::string(buf, res.ptr));
      } else {
        // A text answer's length is the number after the kind letter, so "c4" gives 4; without a
        // number it is 20. The default is fitted to that length before the question is asked.
        std::string v = fixed(deflt, kind.size() > 1 ? std::atoi(kind.c_str() + 1) : 20);
        redtrmc(rest, flag, v);
        // The brackets make trailing blanks visible, so a blanked or cut answer shows in the
        // transcript.
        writeline(6, "C=[" + v + "]");
      }
    }
  });
}

// One scenario: NAME for the failure trace, INPUT as the typed lines, QUESTIONS asked in order,
// and the full expected TRANSCRIPT.
struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> questions;
  std::string transcript;
};

TEST(TypedAnswers, LinesFlagsAndNumberForms) {
  // Integer questions with flag 1 and different defaults, so a kept default shows which question
  // kept it. For the input "1,,3" the middle value prints as 6.
  const std::string i5 = "i;1;5;N", i6 = "i;1;6;N", i7 = "i;1;7;N";
  const std::vector<Case> cases = {
      {"empty line: asked again", "\n7\n", {i5}, N + N + "I=7\n"},
      {"comma keeps the default", ",\n", {i5}, N + "I=5\n"},
      {"slash keeps every later value", "/\n", {i5, i6, "i;2;7;N", "r;1;1.5;N"}, N + "I=5\nI=6\nI=7\nR=1.5\n"},
      {"1,,3", "1,,3\n", {i5, i6, i7}, N + "I=1\nI=6\nI=3\n"},
      {"1 , 3", "1 , 3\n", {i5, i6, i7}, N + "I=1\nI=6\nI=3\n"},
      {"7/ pushes the slash back", "7/\n", {i5, i6, i7}, N + "I=7\nI=6\nI=7\n"},
      {"12a refused", "12a\n4\n", {i5}, N + error("12a") + N + "I=4\n"},
      {"1.5 refused as integer", "1.5\n2\n", {i5}, N + error("1.5") + N + "I=2\n"},
      {"1.5 as real", "1.5\n", {"r;1;5;N"}, N + "R=1.5\n"},
      {"sign alone is 0", "+\n", {i5}, N + "I=0\n"},
      {"point alone keeps default", ".\n", {"r;1;2;N"}, N + "R=2\n"},
      {"1/3", "1/3\n", {"r;1;0;N"}, N + "R=0.33333334\n"},
      {"S30", "S30\n", {"r;1;0;N"}, N + "R=0.5\n"},
      {"1.5E-2", "1.5E-2\n", {"r;1;0;N"}, N + "R=0.015\n"},
      {"-2.5e1", "-2.5e1\n", {"r;1;0;N"}, N + "R=-25\n"},
      {"1e", "1e\n", {"r;1;0;N"}, N + "R=1\n"},
      {"2+2", "2+2\n", {"r;1;0;N"}, N + "R=200\n"},
      {"E5 refused", "E5\n3\n", {"r;1;0;N"}, N + error("E5") + N + "R=3\n"},
      {"S refused", "S\n3\n", {"r;1;0;N"}, N + error("S") + N + "R=3\n"},
      {"1/0 refused", "1/0\n3\n", {"r;1;0;N"}, N + error("1/0") + N + "R=3\n"},
      {"1.2.3 refused", "1.2.3\n3\n", {"r;1;0;N"}, N + error("1.2.3") + N + "R=3\n"},
      {"1*2 refused", "1*2\n3\n", {"r;1;0;N"}, N + error("1*2") + N + "R=3\n"},
      {"abc then flag 1 text: new line", "abc\ndef\n", {"c;1;;T", "c;1;x;T"}, T + text("abc") + T + text("def")},
      {"abc then flag 2 text: blank", "abc\n", {"c;1;;T", "c;2;old;T"}, T + text("abc") + text("")},
      {"comma at flag 0 text keeps", ",\n", {"c;0;old;T"}, T + text("old")},
      {"empty line at flag 0 text: blank", "\n", {"c;0;old;T"}, T + text("")},
      {"a,,b drops b", "a,,b\nz\n", {"c;1;;T", "c;1;;T"}, T + text("a") + T + text("z")},
      {"slash as text", "/\n", {"c;1;;T"}, T + text("/")},
      {"text cut to the answer", "abcdefgh\n", {"c4;1;;T"}, T + text("abcd", 4)},
      {"type-ahead across kinds", "3 abc 2.5\n", {i5, "c;1;;T", "r;1;0;N"}, N + "I=3\n" + text("abc") + "R=2.5\n"},
      {"flag -1 reads past the slash", "/ 4\n8\n", {i5, "i;-1;6;N", i7}, N + "I=5\nI=4\n" + N + "I=8\n"},
      {"flag 0 ends the slash", "/\n9\n", {i5, "i;0;6;N"}, N + "I=5\n" + N + "I=9\n"},
      {"text question ends the slash", "/ x\n8\n", {i5, "c;1;;T", i7}, N + "I=5\n" + text("x") + N + "I=8\n"},
      {"error drops the rest of the line", "12a 4\n7 8\n", {i5, i6}, N + error("12a") + N + "I=7\nI=8\n"},
      {"flag 2 on a used-up line keeps", "1\n", {i5, "i;2;6;N"}, N + "I=1\nI=6\n"},
      {"flag 0 always a new line", "1 2\n3\n", {i5, "i;0;6;N"}, N + "I=1\n" + N + "I=3\n"},
      {"comment ends the line", "5 !6\n7\n", {i5, i6}, N + "I=5\n" + N + "I=7\n"},
      {"TAB separates items", "5\t6\n", {i5, i6}, N + "I=5\nI=6\n"},
      // A refused answer asked again takes new input: never the "/" or the used-up line again.
      {"refused after a slash: new line", "/ 4\n9\n", {i5, "x", i6}, N + "I=5\n" + N + "I=9\n"},
      {"refused after a pushed-back slash", "7/\n8\n", {i5, "x", i6, "x", i7}, N + "I=7\nI=6\n" + N + "I=8\n"},
      {"refused on a used-up line, flag 2", "1\n3\n", {i5, "x", "i;2;6;N"}, N + "I=1\n" + N + "I=3\n"},
      {"refused, the typed-ahead answers taken", "1 2 abc\n", {i5, "x", i6, "x", "c;1;;T"}, N + "I=1\nI=2\n" + text("abc")},
      {"refused before any line", "4\n", {"x", i5}, N + "I=4\n"},
  };
  // Each case gets fresh standard input. Since the transcript holds every prompt, a prompt printed
  // twice means the question was asked again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask(c.questions, c.input), c.transcript);
  }
}

}  // namespace
}  // namespace kvel
