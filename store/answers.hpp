#pragma once
// Answer readers over one process-wide input line, and the number parser.
#include <string>
#include <string_view>

namespace kvel {

struct RTERMDATBlock {
  int ITPOS = 0;                        // scan position in TRMLIN; 0 = no line read yet
  int ITLEN = 0;                        // length of the item extracted last
  std::string TRMLIN = std::string(255, ' ');
  std::string TRMITM = std::string(255, ' ');
};
extern RTERMDATBlock RTERMDAT;

// Type-ahead FLAG: 0 always a new line; 1 the next item of the line; 2 as 1 but a used-up
// line keeps the answer without prompting; -1 as 1, and numbers read past a "/".
void redtrmc(std::string_view prompt, int flag, std::string& answer);
void redtrmi(std::string_view prompt, int flag, int& value);
void redtrmr(std::string_view prompt, int flag, float& value);
// Whether the item the readers took last is a "/": the answer kept its value, and so does
// every later question that reads the same line.
bool lastslash();
// The next item of TEXT from column POS (1-based): WORD gets the item and its delimiter,
// LENGTH the item's length without the delimiter; POS moves past the delimiter.
void extract(std::string_view text, int& pos, std::string& word, int& length);
// The value of the NCH characters of TEXT from column POS (advanced past them); IERR 0 valid,
// 1 error (result 0.0); an item without digits gives DEFAULT.
float sgflot(std::string_view text, int& pos, int nch, int ndec, float deflt, int& ierr);

}  // namespace kvel
