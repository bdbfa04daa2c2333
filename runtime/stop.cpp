#include "runtime/stop.hpp"

#include <csignal>
#include <cstdio>
#include <exception>
#include <unistd.h>

#include "runtime/units.hpp"

namespace kvel {
namespace {
std::vector<std::string>& argstore() {
  static std::vector<std::string> a;
  return a;
}
void oninterrupt(int) { ::_exit(EXITINTERRUPT); }

void fault(const char* what) {
  std::fflush(stdout);
  std::fprintf(stdout, " *** ERROR - The run stopped on an unexpected fault: %s\n", what);
  std::fflush(stdout);
}

// An exception that escapes a destructor or a noexcept function never reaches the catch of
// runprogram; without this the run would end by SIGABRT.
[[noreturn]] void onterminate() {
  const char* what = "unknown exception";
  if (std::exception_ptr p = std::current_exception()) {
    try {
      std::rethrow_exception(p);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (const StopRun&) {
      what = "a stop raised where it cannot be caught";
    } catch (...) {
    }
  }
  fault(what);
  ::_exit(EXITFAILURE);
}
}  // namespace

void stop() { throw StopRun{false, {}, EXITFAILURE}; }
void stop(std::string_view text) { throw StopRun{true, std::string(text), EXITFAILURE}; }
void stopok() { throw StopRun{false, {}, EXITOK}; }
void stopok(std::string_view text) { throw StopRun{true, std::string(text), EXITOK}; }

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
  std::set_terminate(onterminate);
  int status = EXITOK;
  try {
    body();
    closeall();
  } catch (const StopRun& s) {
    closeall();
    if (s.has_text) {
      std::fprintf(stderr, "STOP %s statement executed\n", s.text.c_str());
      std::fflush(stderr);
    }
    status = s.status;
  } catch (const std::exception& e) {
    fault(e.what());
    closeall();
    status = EXITFAILURE;
  } catch (...) {
    fault("unknown exception");
    closeall();
    status = EXITFAILURE;
  }
  return status;
}

}  // namespace kvel
