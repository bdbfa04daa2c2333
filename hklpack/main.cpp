// HKLPACK: packs the reflection list <NAME>.RAS into the binary reflection files of the
// experiment's single-crystal histograms.
#include "hklpack/hklpack.hpp"
#include "runtime/stop.hpp"

int main(int c, char** v) { return kvel::runprogram(c, v, kvel::hklpack); }
