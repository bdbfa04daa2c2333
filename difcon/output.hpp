#pragma once
// The second half of a DIFCON run: the standards' statistics and drift polynomials, the
// standards plot, the choice of standards and of the decay correction, the psi scans, and the
// corrected reflections written to the histogram's reflection file.
#include <string_view>

namespace kvel {

// Runs after cad4read on the data it left in LCM. IUEXP, ITERM, ILIST: the run's units;
// IHST: the histogram filled; EXPFILE(1:LSTEM): the stem of the experiment's file names,
// handed to the plots and the psi-scan search; CADFIL: the CAD-4 file name (plot title);
// etime (ETIME), LAMBDA, NREF: as cad4read returned them; ISER in: IHST x 100000, out: the
// serial number of the last reflection written. Writes "HST <hh> NREF " with the count
// written. The answer "X" at the plot question stops the run with "DIFCON terminated".
void cad4out(int IUEXP, int ITERM, int ILIST, int IHST, std::string_view EXPFILE, int LSTEM,
             std::string_view CADFIL, float etime, float LAMBDA, int NREF, int& ISER);

}  // namespace kvel
