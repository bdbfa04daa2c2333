#include "runtime/stop.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unistd.h>

#include "runtime/ownfiles.hpp"
#include "runtime/units.hpp"

namespace kvel {
namespace {
std::vector<std::string>& argstore() {
  static std::vector<std::string> a;
  return a;
}
// The signals that end a run as an interrupt does.
constexpr int ENDSIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// An interrupt, a termination or a hang-up: the run's end steps and the removal of its own
// files, then the end with status 1.
void oninterrupt(int) {
  runend(true);
  ::_exit(EXITINTERRUPT);
}

void catchsignals() {
  struct sigaction sa {};
  sa.sa_handler = oninterrupt;
  sigemptyset(&sa.sa_mask);
  for (int sig : ENDSIGNALS) sigaddset(&sa.sa_mask, sig);
  for (int sig : ENDSIGNALS) sigaction(sig, &sa, nullptr);
  // A closed pipe on the terminal output is a failed write (below), not the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
}

// The terminal output could not be written: said once, on standard error.
int terminalstatus = 0;
void terminallost(int status) {
  terminalstatus = status;
  std::fprintf(stderr, " *** ERROR - The terminal output cannot be written: %s\n", std::strerror(status));
  std::fflush(stderr);
}

// A failed write of the terminal output during the run is a failure stop.
void terminalfailed(int, int status) {
  onwritefail(6, nullptr);
  terminallost(status);
  stop();
}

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
  catchsignals();
  std::set_terminate(onterminate);
  terminalstatus = 0;
  beforefailure("");
  onwritefail(6, terminalfailed);
  int status = EXITOK;
  const char* stoptext = nullptr;
  std::string text;
  try {
    body();
  } catch (const StopRun& s) {
    if (s.has_text) {
      text = s.text;
      stoptext = text.c_str();
    }
    status = s.status;
  } catch (const std::exception& e) {
    fault(e.what());
    status = EXITFAILURE;
  } catch (...) {
    fault("unknown exception");
    status = EXITFAILURE;
  }
  // The end of the run is not interrupted: a signal meanwhile waits until it is over.
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : ENDSIGNALS) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &old);
  if (status != EXITOK) sayunsaid();
  onwritefail(6, nullptr);
  closeall();
  runend(false);
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && terminalstatus == 0) terminallost(errno ? errno : EIO);
  if (terminalstatus != 0 && status != EXITINTERRUPT) status = EXITFAILURE;
  if (stoptext) {
    std::fprintf(stderr, "STOP %s statement executed\n", stoptext);
    std::fflush(stderr);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return status;
}

}  // namespace kvel
