#pragma once
// The file of the running program, found from argument 0 as the shell found it.
#include <string>

namespace kvel {

// Argument 0 when it holds a "/"; otherwise the first regular file of that name that may be
// executed in a folder of PATH (an empty entry is the current folder), as the shell searched
// it; argument 0 itself when there is none. Empty when there are no arguments.
std::string programfile();

}  // namespace kvel
