#pragma once
// The program HKLPACK: for every single-crystal histogram with a reflection count, that many
// lines of <NAME>.RAS are written into the histogram's reflection file.
#include <string_view>

namespace kvel {

// One line of the reflection list as the words of a reflection record.
struct RasLine {
  float hkl[3] = {};  // words 1-3
  int w4 = 0;         // word 4
  int w5 = 0;         // word 5
  float e[31] = {};   // words 6-36
};

// Reads one line by the layout of the reflection list; 0, or 1 when a field does not read.
int readras(std::string_view line, RasLine& r);

// The whole run: run start, banner, title, last history record, then the packing; ends with
// a stop.
void hklpack();

}  // namespace kvel
