// Test driver of the range and scaling dialogue:
//   drv_plot_scal TMIN0 TMAX0 TMIN TMAX YMIN0 YMAX0
// runs plotscal once and prints the scaling type and the limits it returned.
#include <string>

#include "plot/axes.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/units.hpp"

namespace {

void body() {
  const auto& a = kvel::runargs();
  auto arg = [&](std::size_t i) { return a.size() > i ? std::stof(a[i]) : 0.0f; };
  float tmin = arg(3), tmax = arg(4), yminn = -99.0f, ymaxn = -99.0f;
  std::string scltyp = "A";
  kvel::plotscal(arg(1), arg(2), scltyp, tmin, tmax, arg(5), arg(6), yminn, ymaxn);
  kvel::writeline(6, "");
  kvel::writeline(6, kvel::fmt("(' SCLTYP=',A,' TMIN=',F9.3,' TMAX=',F9.3,' YMINN=',F9.3,' YMAXN=',F9.3)", scltyp,
                               tmin, tmax, yminn, ymaxn));
}

}  // namespace

int main(int argc, char** argv) { return kvel::runprogram(argc, argv, body); }
