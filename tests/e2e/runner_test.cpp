// The program runner of the end-to-end tests: a program that outlives its time limit is
// killed with everything it started, and the run fails naming it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {


// Whether process PID has ended (gone, or a zombie its new parent has not reaped yet),
// allowing it a moment to die.
bool ended(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::string stat = kvel::test::readfile("/proc/" + std::to_string(pid) + "/stat");
    auto paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Runner, KillsAProgramThatOutlivesItsLimitAndNamesIt) {
  auto start = std::chrono::steady_clock::now();
  try {
    run("/bin/sleep", {"30"}, "", {}, 1);
    FAIL() << "the run returned";
  } catch (const RunTimeout& e) {
    EXPECT_EQ(std::string(e.what()), "killed \"/bin/sleep 30\": still running after its time limit of 1 s");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The shell closes its streams, so the runner sees their end while the shell still waits for
// its background sleep: both are killed at the limit.
TEST(Runner, KillsTheWholeProcessGroupAfterTheStreamsClose) {
  kvel::test::ScratchDir dir("runner");
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(run("/bin/sh", {"-c", "sleep 30 </dev/null >/dev/null 2>&1 & echo $! >bg.pid; exec >&- 2>&-; wait"},
                   "", {}, 1),
               RunTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  std::string pid = kvel::test::readfile("bg.pid");
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(ended(std::stoi(pid))) << "the background sleep " << pid << " still runs";
}

TEST(Runner, AProgramWithinItsLimitGivesItsStatusAndStreams) {
  auto r = run("/bin/sh", {"-c", "cat; echo err >&2; exit 3"}, "typed\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "typed\n");
  EXPECT_EQ(r.err, "err\n");
}

}  // namespace
}  // namespace kvel::test
