#pragma once
// The stop of a run. stop() and stopok() throw StopRun; each program's main runs its body
// through runprogram(), which catches it, closes every unit, writes "STOP <text> statement
// executed" to standard error when there is a text, and returns the stop's exit status.
//
// Exit status: EXITOK (0) after a normal end and after a stop the user chose by an answer
// (QUIT at a file question, X=EXIT, ...); EXITINTERRUPT (1) after an interrupt; EXITFAILURE
// (2) after every stop for a failure. The kind is said where the stop is raised:
//   stop(), stop(text)     a failure (I/O error, end of input, damaged file or record, refused
//                          limit, a device that cannot be opened, an abort): status 2;
//   stopok(), stopok(text) the program's own end, or the user's choice: status 0.
// So a stop written without thinking of its kind reports a failure, never a false success.
#include <string>
#include <string_view>
#include <vector>

namespace kvel {

constexpr int EXITOK = 0;
constexpr int EXITINTERRUPT = 1;
constexpr int EXITFAILURE = 2;

struct StopRun {
  bool has_text = false;
  std::string text;
  int status = EXITFAILURE;  // the exit status of the run
};

[[noreturn]] void stop();
[[noreturn]] void stop(std::string_view text);
[[noreturn]] void stopok();
[[noreturn]] void stopok(std::string_view text);

// Command-line arguments of the run (argument 0 is the program as invoked).
void setargs(int argc, char** argv);
void setargs(std::vector<std::string> args);
const std::vector<std::string>& runargs();

// Runs body as a program: records the arguments, makes an interrupt, a termination (SIGTERM)
// and a hang-up (SIGHUP) end the run with exit status 1 after its end steps (ownfiles.hpp),
// makes a failed write of the terminal output a failure stop (a closed pipe included: SIGPIPE
// is ignored), catches the stop, flushes and closes all units, takes the end steps, and
// returns the exit status. Any other exception (out of memory, ...) ends the run with a
// message and status 2, as does an exception that escapes where it cannot be caught
// (std::terminate).
int runprogram(int argc, char** argv, void (*body)());

}  // namespace kvel
