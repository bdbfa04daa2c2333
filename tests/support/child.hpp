#pragma once
// A built program run with pipes on its standard streams and driven a little at a time: the
// test sends answers as the program asks for them, and reads what it prints meanwhile.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvel::test {

class Child {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a run may take before it counts as hung (sanitizer builds included), and how
  // much it may print.
  static constexpr auto RUNLIMIT = std::chrono::seconds(120);
  static constexpr std::size_t MAXOUTPUT = 16 << 20;

  // Starts PATH with ARGS; it is killed when it outlives LIMIT (see late()).
  Child(const std::string& path, const std::vector<std::string>& args, Clock::duration limit = RUNLIMIT);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  std::string out, err;  // what the program has printed so far

  // Writes TEXT to the program's standard input, as much of it as the program takes.
  void send(std::string_view text);
  void closein();
  // Whether the program has closed both its output streams.
  bool ended() const { return out_ < 0 && err_ < 0; }
  // Whether the program has outlived its limit or printed more than MAXOUTPUT.
  bool late() const { return Clock::now() > deadline_ || out.size() + err.size() > MAXOUTPUT; }
  // Takes what the program has written, waiting at most MS milliseconds for it.
  void pump(int ms);
  // Reads what the program prints until TEXT stands in OUT; false when it ends or is late first.
  bool waitfor(const std::string& text);
  // Whether the program sits in a read of its standard input. Where the kernel does not say
  // which call a process waits in, a prompt followed by a quiet half second counts.
  bool reading() const;
  // Runs to the end; the exit status, or -1 when the program had to be killed.
  int finish();
  // Sends signal SIG and returns the exit status (128 + the signal when killed by it).
  int stopby(int sig);

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  Clock::time_point deadline_;
  Clock::time_point last_ = Clock::now();
};

}  // namespace kvel::test
