// Packs a generated reflection list of 100,000 reflections over two single-crystal
// histograms in a scratch folder and prints the reflections packed per second.
//   hklpack_bench [reflections]   (default 100000; at most 199998, 99999 a histogram)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "hklpack/hklpack.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/units.hpp"

namespace {

std::string record(std::string key, std::string text) {
  key.resize(12, ' ');
  text.resize(68, ' ');
  return key + text + "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int n1 = total / 2, n2 = total - n1;
  char tmpl[] = "/tmp/hklpack-bench.XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) {
    std::perror("scratch folder");
    return 1;
  }
  {
    std::ofstream exp("BENCH.EXP", std::ios::binary);
    exp << record("     VERSION", "    6") << record("      DESCR ", "  Benchmark")
        << record(" EXPR  NHST ", "    2") << record(" EXPR  HTYP1", "  SXCI SXCI ")
        << record("HST  1 NREF ", kvel::fmt("(I5)", n1)) << record("HST  1 NREFF", "")
        << record("HST  2 NREF ", kvel::fmt("(I5)", n2)) << record("HST  2 NREFF", "")
        << record("ZZZZZZZZZZZZ", "  Last EXP file record");
    std::ofstream ras("BENCH.RAS");
    for (int i = 0; i < total; ++i) {
      float e[31] = {};
      e[0] = static_cast<float>(i % 360);
      e[2] = 0.71073f;
      e[15] = 100.0f + static_cast<float>(i % 9973);
      e[17] = 60.0f;
      e[18] = 3.5f + static_cast<float>(i % 17);
      ras << kvel::fmt("(3F10.5,I3,I7,1P31E15.8)", static_cast<float>(i % 31 - 15),
                       static_cast<float>(i / 31 % 31 - 15), static_cast<float>(i % 7), 0, 11211,
                       std::span<float>(e, 31))
          << '\n';
    }
  }
  char a0[] = "hklpack_bench", a1[] = "BENCH";
  char* args[] = {a0, a1, nullptr};
  kvel::setargs(2, args);
  auto t0 = std::chrono::steady_clock::now();
  try {
    kvel::hklpack();
  } catch (const kvel::StopRun&) {
  }
  kvel::closeall();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("\n hklpack_bench: %d reflections over 2 histograms in %.3f s: %.0f reflections per second\n",
              total, s, total / s);
  std::string cleanup = std::string("rm -rf '") + tmpl + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
