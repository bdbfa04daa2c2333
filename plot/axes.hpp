#pragma once
// The common frame of the system's plots: titles and frame, axes with ticks and labels, and
// the dialogue for the x range and y scaling of the next plot.
#include <span>
#include <string>
#include <string_view>

namespace kvel {

// Page window -1..13 by -1.7..8.3, the three title lines (66 characters each), the frame of
// the 12.5 by 7.5 plot area and the axis names (25 characters each).
void lablplt(std::span<const std::string> title, std::string_view xlab, std::string_view ylab);
// Data limits with margins into PLIMITS; ticks, tick labels and power-of-ten labels.
void xyaxes(float xmin, float xmax, float ymin, float ymax);
// Asks for the next plot's x limits (TMIN, TMAX; equal on return = no further plot) and the
// scaling type SCLTYP ("A", "R", "S"; blank when no plot); for "R" the revised y limits
// YMINN, YMAXN, offered from YMIN0, YMAX0. "0 0" selects the full range TMIN0..TMAX0.
void plotscal(float tmin0, float tmax0, std::string& scltyp, float& tmin, float& tmax, float ymin0, float ymax0,
              float& yminn, float& ymaxn);

}  // namespace kvel
