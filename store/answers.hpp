#pragma once
// Answer readers over one process-wide input line, and the number parser.
#include <cstddef>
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
// Said by a question that refuses the answer it was given and asks again. When the answer
// came from a "/" (which keeps every later value of its line without reading) or nothing is
// left on the line, the line is dropped: the next question prints its prompt and reads a new
// line. Answers typed ahead after the refused one are still taken in turn. So a refused
// answer is never given back again by the type-ahead that gave it, every question asked again
// takes new input, and the end of the input ends it.
void refused();
// Refuses a file name longer than the LIMIT characters of the variable or record that keeps
// it: says so, naming the limit and the name as typed (the item typed last in full when NAME
// is its beginning), and refuses the answer as refused() does. The caller asks again.
void refuselong(std::string_view name, std::size_t limit);
// The refusal of refuselong() said of NAME, for a name read by the line reader itself (the
// answer readers' line is left as it is).
void saylong(std::string_view name, std::size_t limit);
// The text item a reader extracted last as it was typed: whole, also where it runs past the
// 255 columns of the answer line, so that a name too long for its answer is refused, not
// taken cut.
std::string typeditem();
// The next item of TEXT from column POS (1-based): WORD gets the item and its delimiter,
// LENGTH the item's length without the delimiter; POS moves past the delimiter.
void extract(std::string_view text, int& pos, std::string& word, int& length);
// The value of the NCH characters of TEXT from column POS (advanced past them); IERR 0 valid,
// 1 error (result 0.0); an item without digits gives DEFAULT.
float sgflot(std::string_view text, int& pos, int nch, int ndec, float deflt, int& ierr);

}  // namespace kvel
