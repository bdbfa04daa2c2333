// Converts generated CAD-4 files of a quarter, a half and all of N data reflections (default
// 20,000, the most DIFCON takes, a psi scan of 36 among them) with their standards, as DIFCON's data path
// does (open, read, standards and polynomial decay correction, psi scan copied, reflection
// file written), in a scratch folder, and prints the time of each whole conversion and its
// time per reflection, so that growth beyond linear shows.
//   difcon_bench [reflections]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "difcon/cad4.hpp"
#include "difcon/decay.hpp"
#include "difcon/lcm.hpp"
#include "difcon/output.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/isam.hpp"
#include "store/listing.hpp"
#include "store/reflections.hpp"
#include "store/run.hpp"
#include "tests/support/cad4gen.hpp"
#include "tests/support/support.hpp"

namespace {

double convert(int ndata) {
  using namespace kvel;
  test::Cad4Options o;
  o.psilen = 36;
  o.ndata = ndata - o.psilen;  // the psi scan's measurements are data reflections too
  o.stdevery = 50;
  o.runs = 4;
  o.tstep = 60;
  o.decay = {1.0, -0.0008, 0.0};  // 27 % over the 330 hours of 20,000 reflections
  o.psiat = ndata / 3;
  test::writecad4("BENCH.CAD", test::cad4gen(o));
  test::writeexp("BENCH.EXP", {{"     VERSION", "    6"},
                               {"CRS1  SG SYM", "  P 21/c"},
                               {"INST 1ATTN 1", " 0.71073 1.00000 15.0000 1.00000 1.00000 1.00000 1.00000"},
                               {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
  cad4init();
  lspolyinit();
  LCM = LCMBlock{};
  HEADI.LENPG = 60;
  // Factors kept, two terms with a search, all standards, the polynomial; scan 1 copied.
  test::StdinAnswers answers("/\nN\n2 0.01\nY\nN\n\n\nN\n1\nY\nY Y\n");

  auto t0 = std::chrono::steady_clock::now();
  int iuexp = 11, ierr = 0;
  opnexp("SHARED", "KEEP", "BENCH.EXP", iuexp, ierr);
  std::string cadfil = fixed("BENCH.CAD", 66);
  int icad = 0, iask = 0, nref = 0;
  float etime = 0, lambda = 0;
  opncad4(icad, cadfil, iask);
  cad4read(iuexp, icad, 6, 6, 1, 1, "INST 1", cadfil, etime, lambda, nref);
  int iser = 100000;
  cad4out(iuexp, 6, 6, 1, "BENCH.EXP", 5, cadfil, etime, lambda, nref, iser);
  flushall();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  if (REFS_FILE_OPEN.IHSTOP > 0) closeunit(REFS_FILE_OPEN.IUREFS);
  REFS_FILE_OPEN = REFS_FILE_OPENBlock{};
  closeunit(icad);
  closeisam(iuexp, "KEEP");
  if (nref != ndata || iser % 100000 != o.ndata)
    std::fprintf(stderr, "%d reflections read, %d written\n", nref, iser % 100000);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : kvel::LCM_MAXREF;
  char tmpl[] = "/tmp/difcon-bench.XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) {
    std::perror("scratch folder");
    return 1;
  }
  // The dialogue's output is not what is measured.
  std::fflush(stdout);
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  int status = 0;
  for (int n : {total / 4, total / 2, total}) {
    try {
      double s = convert(n);
      std::fprintf(stderr, "%6d reflections: %8.3f s  %7.2f us a reflection\n", n, s, 1e6 * s / n);
    } catch (const kvel::StopRun& stop) {
      std::fprintf(stderr, "%6d reflections: the run stopped (%s)\n", n, stop.text.c_str());
      status = 1;
    }
  }
  if (chdir("/") == 0) std::filesystem::remove_all(tmpl);
  return status;
}
