#pragma once
// The program DIFCON: a CAD-4 data file converted into a single-crystal histogram of an
// experiment.
#include <array>
#include <string>

namespace kvel {

// The whole run, from the run start to the stop "DIFCON run ended successfully".
void difcon();

// The histogram the CAD-4 file fills: the first single-crystal constant-wavelength histogram
// the user lets it replace, else NHST + 1, a new one that addsxhst appends once the CAD-4
// file is open and holds data. A replaced histogram keeps its marker records and old
// reflection files until sxhstref, so that a run that stops before leaves them as they were.
int chsxhst(int nhst, const std::array<std::string, 99>& htyp);

// Appends histogram IHST = NHST + 1 with its default records; NHST becomes IHST.
void addsxhst(int iuexp, int& nhst, int ihst);

// The records of histogram IHST once its new .S<hh> file of NWRITTEN reflections is in place
// (none: no new file): the markers " NREFS" and " NREFM" deleted, the count " NREF " written,
// and then the old files the markers named deleted.
void sxhstref(int iuexp, int ihst, int nwritten);

}  // namespace kvel
