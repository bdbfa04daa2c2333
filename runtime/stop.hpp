#pragma once
// The stop of a run. stop() throws StopRun; each program's main runs its body through
// runprogram(), which catches it, closes every unit, writes "STOP <text> statement executed"
// to standard error when there is a text, and returns exit status 0.
#include <string>
#include <string_view>
#include <vector>

namespace kvel {

struct StopRun {
  bool has_text = false;
  std::string text;
};

[[noreturn]] void stop();
[[noreturn]] void stop(std::string_view text);

// Command-line arguments of the run (argument 0 is the program as invoked).
void setargs(int argc, char** argv);
void setargs(std::vector<std::string> args);
const std::vector<std::string>& runargs();

// Runs body as a program: records the arguments, makes an interrupt end the run with exit
// status 1, catches the stop, flushes and closes all units, and returns the exit status.
int runprogram(int argc, char** argv, void (*body)());

}  // namespace kvel
