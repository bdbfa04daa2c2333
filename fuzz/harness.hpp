#pragma once
// What every fuzz target shares: a scratch folder to work in, standard output discarded,
// answers on standard input from a file, and the process-wide blocks put back to their
// state of program start between inputs, so that each input runs as a fresh run would.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/stop.hpp"

namespace kvel::fuzz {

// The input as text.
inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Writes BYTES into the file NAME of the scratch folder.
void put(const std::string& name, std::string_view bytes);
// Standard input reads TEXT from now on; the answer readers start without a line.
void answers(std::string_view text);
// Closes every unit, releases every lock and frees the record store's slots; the blocks of
// the store, the terminal readers, the reflection file, the run start and the listing start
// afresh.
void reset();

// Runs F and takes the orderly stop of a run as its normal end.
template <class F>
void guarded(F&& f) {
  try {
    f();
  } catch (const StopRun&) {
  }
}

}  // namespace kvel::fuzz
