// Writes the files of the DIFCON run the power-cut test records into a folder: the experiment
// FOO with histogram 2 ready to be replaced (its old FOO.S02 and FOO.M02), a synthetic CAD-4
// data file cad4.dat of NDATA reflections, the instrument file and the answers that replace
// histogram 2 from it.
//
//   powercut_fixture FOLDER [NDATA]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "tests/support/cad4gen.hpp"
#include "tests/support/support.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: powercut_fixture FOLDER [NDATA]\n");
    return 2;
  }
  try {
    if (::chdir(argv[1]) != 0) throw std::runtime_error(std::string("cannot enter ") + argv[1]);
    kvel::test::Cad4Options o;
    o.ndata = argc == 3 ? std::atoi(argv[2]) : 30;
    o.stdevery = 15;
    o.tstep = 5;
    kvel::test::writecad4("cad4.dat", kvel::test::cad4gen(o));
    kvel::test::writefile("CAD4.PRM", kvel::test::example("CAD4.PRM"));
    kvel::test::replacesetup("Power cut");
    // Histogram 2 replaced, the CAD-4 file named and confirmed, the phase editor left, then
    // the standards, the decay correction, no plots.
    kvel::test::writefile("answers", "\nY\ncad4.dat\ny\nX\n/\n\n/\n\nN\n\n\nN\n\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "powercut_fixture: %s\n", e.what());
    return 2;
  }
  return 0;
}
