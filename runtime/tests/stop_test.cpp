#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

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
