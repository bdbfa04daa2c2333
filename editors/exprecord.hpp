#pragma once
// What the phase, lattice, composition and profile editors share when they read a record of
// the experiment file.
#include <string_view>

namespace kvel {

// Stops the run: the text of the record KEY does not read by its layout, and the run cannot
// go on safely. The message names the key and the text as read.
[[noreturn]] void badrecord(std::string_view key, std::string_view text);

}  // namespace kvel
