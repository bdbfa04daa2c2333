// The phase deletion's default phase number, in process: the answers come from a file put in
// place of standard input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "editors/phase.hpp"
#include "runtime/stop.hpp"
#include "runtime/units.hpp"
#include "store/answers.hpp"
#include "tests/support/support.hpp"

namespace kvel {
namespace {

// What phasdel prints for each answer in turn (no phase 5 in use, so nothing is deleted).
std::string deletions(const std::string& answers, int times) {
  test::writefile("answers.txt", answers);
  EXPECT_NE(std::freopen("answers.txt", "r", stdin), nullptr);
  RTERMDAT = RTERMDATBlock{};
  std::array<int, MAXPHS> nphas{};
  nphas[0] = 1;
  int mphas = 1;
  ::testing::internal::CaptureStdout();
  std::string stopped;
  try {
    for (int i = 0; i < times; ++i) phasdel(0, mphas, nphas);
  } catch (const StopRun& s) {
    stopped = "stopped: " + s.text;
  }
  flushall();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(stopped, "") << out;
  EXPECT_EQ(mphas, 1);
  return out;
}

// The number answered last is the default of the next deletion, until the state is reset.
TEST(PhaseDelete, LastAnswerIsTheNextDefaultUntilReset) {
  test::ScratchDir dir("phdel");
  phasdelinit();
  std::string out = deletions("5\n/\n", 2);
  EXPECT_EQ(test::count(out, " *** Requested phase 5 not present - ERROR - ***"), 2u) << out;
  phasdelinit();
  out = deletions("/\n", 1);
  EXPECT_HAS(out, " *** Phase number 0 out of range (0-9) - ERROR - ***");
  phasdelinit();
}

}  // namespace
}  // namespace kvel
