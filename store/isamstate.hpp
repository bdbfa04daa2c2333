#pragma once
// The record store's index, held for each open store file (slot): its unit, the record
// number and key-order position of each key, and the number of records. Internal to the
// store (and its tests).
#include <array>

#include "store/isam.hpp"

namespace kvel {

// Store files open at once: the experiment and the one a phase is copied from.
constexpr int ISAMSLOTS = 2;

struct ISAMBlock {
  std::array<int, ISAMSLOTS> ISAMUNIT{};
  std::array<std::array<int, MAXISAMREC>, ISAMSLOTS> ISAMRECN{};
  std::array<std::array<int, MAXISAMREC>, ISAMSLOTS> ISAMSORT{};
  std::array<int, ISAMSLOTS> ISAMNREC{};
};
// A key of the index: the 12 characters of its record, in place. The block is plain bytes,
// so that it costs nothing before a file is opened and touches only the pages of the keys held.
using IsamKey = std::array<char, 12>;
struct KEYSBlock {
  std::array<std::array<IsamKey, MAXISAMREC>, ISAMSLOTS> ISAMKEY{};
};
extern ISAMBlock ISAM;
extern KEYSBlock KEYS;

}  // namespace kvel
