#include "runtime/stop.hpp"

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "runtime/units.hpp"

namespace kvel {
namespace {
std::vector<std::string>& argstore() {
  static std::vector<std::string> a;
  return a;
}
void oninterrupt(int) { ::_exit(1); }
}  // namespace

void stop() { throw StopRun{false, {}}; }
void stop(std::string_view text) { throw StopRun{true, std::string(text)}; }

void setargs(int argc, char** argv) {
  std::vector<std::string> a;
  for (int i = 0; i < argc; ++i) a.emplace_back(argv[i]);
  setargs(std::move(a));
}
void setargs(std::vector<std::string> args) { argstore() = std::move(args); }
const std::vector<std::string>& runargs() { return argstore(); }

int runprogram(int argc, char** argv, void (*body)()) {
  setargs(argc, argv);
  std::signal(SIGINT, oninterrupt);
  try {
    body();
    closeall();
  } catch (const StopRun& s) {
    closeall();
    if (s.has_text) {
      std::fprintf(stderr, "STOP %s statement executed\n", s.text.c_str());
      std::fflush(stderr);
    }
  }
  return 0;
}

}  // namespace kvel
