#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "runtime/ownfiles.hpp"
#include "runtime/stop.hpp"

using namespace kvel;

namespace {

char arg0[] = "prog";
char* argv0[] = {arg0, nullptr};

int runbody(void (*body)()) { return runprogram(1, argv0, body); }

}  // namespace

// The exit status comes from the kind of the stop, and the stop text goes to standard error
// whatever the kind.
TEST(Stop, ExitStatusByKind) {
  struct Case {
    const char* name;
    void (*body)();
    int status;
    std::string err;
  } cases[] = {
      {"the body returns", [] {}, 0, ""},
      {"normal end without text", [] { stopok(); }, 0, ""},
      {"normal end with text", [] { stopok("Done"); }, 0, "STOP Done statement executed\n"},
      {"failure without text", [] { stop(); }, 2, ""},
      {"failure with text", [] { stop("Aborted"); }, 2, "STOP Aborted statement executed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(runbody(c.body), c.status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
  }
  try {
    stop("x");
  } catch (const StopRun& s) {
    EXPECT_EQ(s.status, EXITFAILURE);
  }
  try {
    stopok();
  } catch (const StopRun& s) {
    EXPECT_EQ(s.status, EXITOK);
  }
}

// Any other exception is a failure with a message, never an abort.
TEST(Stop, UnexpectedExceptionsEndWithStatusTwo) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(runbody([] { throw std::bad_alloc(); }), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " *** ERROR - The run stopped on an unexpected fault: std::bad_alloc\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(runbody([] { throw 7; }), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " *** ERROR - The run stopped on an unexpected fault: unknown exception\n");
}

// Throws through noexcept on purpose: std::terminate, not runprogram's catch, sees it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wterminate"
void escapes() noexcept { throw std::runtime_error("thrown through noexcept"); }
#pragma GCC diagnostic pop

TEST(StopDeathTest, ExceptionThatCannotBeCaughtEndsWithStatusTwo) {
  EXPECT_EXIT(runbody([] { escapes(); }), testing::ExitedWithCode(2), "");
}

// Every end of a run, a stop or the body's return, takes the end steps and removes the files
// the run made for itself, but not those it disowned; a signal that ends the run does the same
// and ends it with 1.
namespace {
int steps = 0;
void countstep(bool) { ++steps; }
bool there(const char* name) { return ::access(name, F_OK) == 0; }
void make(const char* name) { std::fclose(std::fopen(name, "w")); }
}  // namespace

TEST(Stop, EveryEndTakesTheEndStepsAndRemovesTheRunsOwnFiles) {
  char dir[] = "/tmp/ownfilesXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string a = std::string(dir) + "/a.tmp", b = std::string(dir) + "/b.tmp";
  static std::string sa, sb;
  sa = a;
  sb = b;
  atrunend(countstep);
  for (void (*body)() : {+[] {
                           make(sa.c_str());
                           make(sb.c_str());
                           ownfile(sa);
                           ownfile(sb);
                           disown(sb);
                         },
                         +[] {
                           make(sa.c_str());
                           ownfile(sa);
                           stop("failed");
                         }}) {
    steps = 0;
    testing::internal::CaptureStderr();
    runbody(body);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(steps, 1);
    EXPECT_FALSE(there(a.c_str()));
  }
  EXPECT_TRUE(there(b.c_str()));
  ::unlink(b.c_str());

  // A termination: the child's end removes its file, its status is 1.
  make(a.c_str());
  const pid_t pid = ::fork();
  if (pid == 0) {
    runbody(+[] {
      ownfile(sa);
      ::kill(::getpid(), SIGTERM);
      ::pause();
    });
    ::_exit(99);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
  EXPECT_FALSE(there(a.c_str()));
  ::rmdir(dir);
}
