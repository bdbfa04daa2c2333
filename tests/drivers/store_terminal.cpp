// Test driver of the terminal dialogue: asks the questions named by its arguments, in order,
// and prints each value it got on a line of its own.
//
// Each argument is KIND;FLAG;DEFAULT;PROMPT (the prompt may hold ";"):
//   i      redtrmi, DEFAULT an integer         -> "I=<value>"
//   r      redtrmr, DEFAULT a real             -> "R=<value>" (shortest form of the REAL)
//   c<n>   redtrmc, answer of n characters (20 when n is absent), DEFAULT its initial text
//                                              -> "C=[<answer>]"
//   l<n>   redtrml into a line of n characters (255 when absent); FLAG and DEFAULT unused
//                                              -> "L=[<line>]"
//   $      vmsdcl                              -> "$"
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/answers.hpp"
#include "store/terminal.hpp"

namespace {

std::string field(std::string_view& rest) {
  auto p = rest.find(';');
  std::string f(rest.substr(0, p));
  rest = p == std::string_view::npos ? std::string_view() : rest.substr(p + 1);
  return f;
}

std::size_t width(std::string_view kind, std::size_t deflt) {
  return kind.size() > 1 ? static_cast<std::size_t>(std::atoi(std::string(kind.substr(1)).c_str())) : deflt;
}

void body() {
  const auto& args = kvel::runargs();
  for (std::size_t a = 1; a < args.size(); ++a) {
    std::string_view rest = args[a];
    const std::string kind = field(rest);
    const int flag = std::atoi(field(rest).c_str());
    const std::string deflt = field(rest);
    const std::string_view prompt = rest;
    if (kind.empty()) continue;
    switch (kind[0]) {
      case 'i': {
        int v = std::atoi(deflt.c_str());
        kvel::redtrmi(prompt, flag, v);
        kvel::writeline(6, "I=" + std::to_string(v));
        break;
      }
      case 'r': {
        float v = std::strtof(deflt.c_str(), nullptr);
        kvel::redtrmr(prompt, flag, v);
        char buf[32];
        auto res = std::to_chars(buf, buf + sizeof buf, v);
        kvel::writeline(6, "R=" + std::string(buf, res.ptr));
        break;
      }
      case 'c': {
        std::string v = kvel::fixed(deflt, width(kind, 20));
        kvel::redtrmc(prompt, flag, v);
        kvel::writeline(6, "C=[" + v + "]");
        break;
      }
      case 'l': {
        std::string v(width(kind, 255), ' ');
        kvel::redtrml(prompt, v);
        kvel::writeline(6, "L=[" + v + "]");
        break;
      }
      case '$':
        kvel::vmsdcl();
        kvel::writeline(6, "$");
        break;
      default:
        kvel::writeline(6, "unknown question kind " + kind);
        kvel::stop("drv_store_terminal: bad arguments");
    }
  }
}

}  // namespace

int main(int argc, char** argv) { return kvel::runprogram(argc, argv, body); }
