// Packs a generated reflection list over single-crystal histograms in a scratch folder and
// prints the reflections packed per second.
//   hklpack_bench [reflections]       (default 100000) packs in this process
//   hklpack_bench --make N FOLDER     only writes FOLDER/BENCH.EXP and FOLDER/BENCH.RAS
//                                     for N reflections (for bench/run-hklpack)
// The reflections are spread evenly over as few histograms as hold them (99999 a histogram,
// at most 12 histograms).
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "hklpack/hklpack.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/units.hpp"

namespace {

constexpr int PERHST = 99999;
constexpr int MAXBENCHHST = 12;

std::string record(std::string key, std::string text) {
  key.resize(12, ' ');
  text.resize(68, ' ');
  return key + text + "\r\n";
}

// A value of varied magnitude and sign, as measured lists hold them.
float value(std::uint64_t& s, int i) {
  s = s * 6364136223846793005ULL + 1442695040888963407ULL;
  const double u = static_cast<double>(s >> 11) / 9007199254740992.0;  // [0, 1)
  switch (i % 4) {
    case 0: return static_cast<float>(u * 360.0);                       // an angle
    case 1: return static_cast<float>(std::exp((u - 0.3) * 16.0));      // an intensity
    case 2: return static_cast<float>((u - 0.5) * 2.0e-3);              // a small correction
    default: return u < 0.25 ? 0.0f : static_cast<float>(u * 10.0);     // often zero
  }
}

// Writes BENCH.EXP and BENCH.RAS for total reflections into the current folder.
bool makefiles(int total) {
  const int nhst = (total + PERHST - 1) / PERHST;
  if (total < 1 || nhst > MAXBENCHHST) {
    std::fprintf(stderr, "hklpack_bench: 1 to %d reflections\n", PERHST * MAXBENCHHST);
    return false;
  }
  std::string htyp = " ";
  for (int h = 0; h < nhst; ++h) htyp += " SXCI";
  std::ofstream exp("BENCH.EXP", std::ios::binary);
  exp << record("     VERSION", "    6") << record("      DESCR ", "  Benchmark")
      << record(" EXPR  NHST ", kvel::fmt("(I5)", nhst)) << record(" EXPR  HTYP1", htyp);
  for (int h = 1; h <= nhst; ++h) {
    const int n = total / nhst + (h <= total % nhst ? 1 : 0);
    exp << record(kvel::fmt("(A,I3,A)", "HST", h, " NREF "), kvel::fmt("(I5)", n))
        << record(kvel::fmt("(A,I3,A)", "HST", h, " NREFF"), "");
  }
  exp << record("ZZZZZZZZZZZZ", "  Last EXP file record");
  std::ofstream ras("BENCH.RAS", std::ios::binary);
  std::uint64_t seed = 20;
  for (int i = 0; i < total; ++i) {
    float e[31];
    for (int j = 0; j < 31; ++j) e[j] = value(seed, j);
    e[2] = 0.71073f;
    ras << kvel::fmt("(3F10.5,I3,I7,1P31E15.8)", static_cast<float>(i % 31 - 15),
                     static_cast<float>(i / 31 % 31 - 15), static_cast<float>(i % 7), 0, 11211,
                     std::span<float>(e, 31))
        << '\n';
  }
  exp.close();
  ras.close();
  return exp && ras;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--make") == 0) {
    if (argc != 4) {
      std::fprintf(stderr, "usage: hklpack_bench --make N FOLDER\n");
      return 2;
    }
    if (chdir(argv[3]) != 0) {
      std::perror(argv[3]);
      return 1;
    }
    return makefiles(std::atoi(argv[2])) ? 0 : 1;
  }
  const int total = argc > 1 ? std::atoi(argv[1]) : 100000;
  char tmpl[] = "/tmp/hklpack-bench.XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) {
    std::perror("scratch folder");
    return 1;
  }
  if (!makefiles(total)) return 1;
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
  std::printf("\n hklpack_bench: %d reflections in %.3f s: %.0f reflections per second\n", total, s, total / s);
  std::string cleanup = std::string("rm -rf '") + tmpl + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
