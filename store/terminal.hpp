#pragma once
// The terminal line reader with macro files of answers, and the shell escape.
#include <string>
#include <string_view>

namespace kvel {

// Prints PROMPT in the prompt syntax ("|" starts a printed line, a back-quote ends the
// prompt, the last line is followed by " >" without a line end), reads the next input line
// that is not a macro command ("@M", "@Q", "@R") and returns it in LINE (cut or blank-padded
// to LINE's length) with everything from the first "!" and every TAB blanked.
void redtrml(std::string_view prompt, std::string& line);
// The line redtrml returned last as LINE, in full (comments and TABs blanked as in LINE), also
// where it was longer than LINE.
const std::string& typedline();
// "Enter system command": runs the answer through the system's command interpreter.
void vmsdcl();

}  // namespace kvel
