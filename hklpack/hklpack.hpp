#pragma once
// The program HKLPACK: for every single-crystal histogram with a reflection count, that many
// lines of <NAME>.RAS are written into the histogram's reflection file.

namespace kvel {

// The whole run: run start, banner, title, last history record, then the packing; ends with
// a stop.
void hklpack();

}  // namespace kvel
