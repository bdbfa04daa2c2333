#pragma once
// The second half of a DIFCON run: the standards' statistics and drift polynomials, the
// standards plot, the choice of standards and of the decay correction, the psi scans, and the
// corrected reflections written to the histogram's reflection file.
#include <string_view>

namespace kvel {

// Runs after cad4read on the data it left in LCM. iuexp, iterm, ilist: the run's units;
// ihst: the histogram filled; expfile(1:lstem): the stem of the experiment's file names,
// handed to the plots and the psi-scan search; cadfil: the CAD-4 file name (plot title);
// etime, lambda, nref: as cad4read returned them; iser in: ihst x 100000, out: the serial
// number of the last reflection written. Writes "HST <hh> NREF " with the count
// written. The answer "X" at the plot question stops the run with "DIFCON terminated".
void cad4out(int iuexp, int iterm, int ilist, int ihst, std::string_view expfile, int lstem,
             std::string_view cadfil, float etime, float lambda, int nref, int& iser);

}  // namespace kvel
