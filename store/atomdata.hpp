#pragma once
// The atomic data file loader: the " AFAC " records of an atom type, copied from the suite's
// atomic data file "$kvel/data/atmdata.dat" (80-column lines: a 12-character key, then 68
// data characters).
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvel {

// Element symbols, two characters, one-letter symbols right-justified: entries 1-3 are H, D
// and T (atomic number 1), entry e from 4 on has atomic number e - 2 (HE ... CF).
constexpr int NELEM = 100;
extern const std::array<std::string_view, NELEM> ELEMSYM;

// Lines of one element's block that the loader holds: the lines after its heading and the
// first line of the next block.
constexpr int MAXATLIN = 25;

// Writes the " AFAC " records of atom TYPE (8 characters) into the experiment file on UNIT.
// IERR 0 = done, SIZE (53 characters) = the start of the element's size data (blank when
// missing); IERR 1 = refused or data missing (a message was printed, SIZE unchanged).
// Stops the run when the environment variable kvel is not set. With RECS the records are
// appended to it (key and text) instead of written, for a caller that writes them only once it
// knows the file can hold them.
void redsctf(int unit, std::string_view type, int& ierr, std::string& size,
             std::vector<std::pair<std::string, std::string>>* recs = nullptr);

// The first of LINES(1..N) whose columns 1-12 equal KEY: DATA (68 characters) = its columns
// 13-80 and the result 0; none: DATA blank and the result 1.
int readatdat(std::span<const std::string> lines, int n, std::string_view key, std::string& data);

}  // namespace kvel
