#pragma once
// The record store's index, held for each open store file (slot): its unit, the record
// number and key-order position of each key, and the number of records. Internal to the
// store (and its tests).
#include <array>
#include <string>

#include "store/isam.hpp"

namespace kvel {

constexpr int ISAMSLOTS = 3;

struct ISAMBlock {
  std::array<int, ISAMSLOTS> ISAMUNIT{};
  std::array<std::array<int, MAXISAMREC>, ISAMSLOTS> ISAMRECN{};
  std::array<std::array<int, MAXISAMREC>, ISAMSLOTS> ISAMSORT{};
  std::array<int, ISAMSLOTS> ISAMNREC{};
};
struct KEYSBlock {
  std::array<std::array<std::string, MAXISAMREC>, ISAMSLOTS> ISAMKEY;
};
extern ISAMBlock ISAM;
extern KEYSBlock KEYS;

}  // namespace kvel
