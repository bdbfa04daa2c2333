#pragma once
// The program DIFCON: a CAD-4 data file converted into a single-crystal histogram of an
// experiment.
#include <array>
#include <string>

namespace kvel {

// The whole run, from the run start to the stop "DIFCON run ended successfully".
void difcon();

// The histogram the CAD-4 file fills: the first single-crystal constant-wavelength histogram
// the user lets it replace (its marker records and reflection file deleted), else a new one
// appended with its default records. NHST and HTYP are updated for a new histogram.
int chsxhst(int iuexp, int& nhst, std::array<std::string, 99>& htyp);

}  // namespace kvel
