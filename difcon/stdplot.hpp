#pragma once
// The standards plot of a CAD-4 file: each standard's normalised intensities against
// exposure time with a legend line per standard, the composite or correction curve and the
// reference line at 1.0.
#include <string_view>

namespace kvel {

// Draws one plot from LCM (NSTD standards, their NMEAS, STDT, STDI, STDHKL, STDAVG, STDMAD,
// STDRMS, and the curve of MAXMEAS points in column NSTD + 1). MODE 0: the curve is the
// composite of the standards, else the data correction. NAME (66 characters) is the CAD-4
// file name shown as the second title line; YMIN..YMAX the range of the values, TMAX the
// total exposure time. strtgr must have run.
void cad4dplt(int mode, std::string_view name, float ymin, float ymax, float tmax);

// The page of a CAD-4 plot: a new plot with the title line TITLE and, when not empty, the
// line SUBTITLE below it, the frame of the 12.5 by 7.5 plot area and the axis labels XLAB and
// YLAB. The axes follow.
void cad4frame(std::string_view title, std::string_view subtitle, std::string_view xlab, std::string_view ylab);

}  // namespace kvel
