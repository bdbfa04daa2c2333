#pragma once
// Shared test helpers: scratch folders, experiment files from records, running the built
// programs with answers on standard input, and the small text checks the tests share.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvel::test {

// A fresh empty folder under the build tree (or TMPDIR), made the current directory for the
// life of the object; the previous directory is restored on destruction.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view tag = "t");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
  std::string previous_;
};

std::string readfile(const std::string& name);
void writefile(const std::string& name, std::string_view bytes);
bool exists(const std::string& name);

// Experiment-file records as (key, text) pairs.
using Records = std::vector<std::pair<std::string, std::string>>;

// One 82-byte experiment-file record: key (12), text (68), CR, LF.
std::string exprecord(std::string_view key, std::string_view text);
// The bytes of an experiment file made of the records in the order given.
std::string expbytes(const Records& records);
// An experiment file made of the records in the order given.
void writeexp(const std::string& name, const Records& records);
// The live records of an experiment file by key (deleted ones left out), each text without
// its trailing blanks unless TRIM is false (then all 68 characters).
std::map<std::string, std::string> live(const std::string& name, bool trim = true);
// The records of an experiment file as (key, text) pairs, in file order.
Records readexprecords(const std::string& name);
// RECORDS with each text blank-padded or cut to its 68 characters.
Records padded(Records records);
// Writes TEST.EXP of version 6 made of RECORDS and the closing record, and opens it on UNIT
// for direct formatted access as the record store reads it.
void openexp(int unit, Records records);
// An experiment file of version 6 as the DIFCON runs find it: HEAD (the records after the
// version, up to the instrument sets), phase 1 "Test phase" (P 21/c, monoclinic, no atoms),
// the profile coefficients of powder histogram 1, then HISTOGRAMS and the closing record.
Records difconexp(const Records& head, const Records& histograms);

// S without its trailing blanks.
std::string rtrim(std::string s);
// S cut or blank-padded to N characters (by default the 68 of an experiment-record text).
std::string pad(std::string s, std::size_t n = 68);
// How many times NEEDLE stands in HAY, overlapping places counted.
std::size_t count(const std::string& hay, const std::string& needle);
// The complete lines of TEXT without their LF (an unterminated last line is left out).
std::vector<std::string> splitlines(const std::string& text);
// What F writes on standard output, the program's units flushed before the capture ends.
std::string stdoutof(const std::function<void()>& f);
// The names of the temporary files in the current folder, sorted, each ended by LF.
std::string tempfiles();
// The names of the files of a data step in the current folder (its record, the work copy of
// the experiment file, kept reflection files and copies recovery kept aside, by the suffixes
// store/datastep.hpp names), sorted, each ended by LF.
std::string keptfiles();
// A 32-bit word of a reflection file read as the real it holds.
float real(std::uint32_t word);

// Whether OUT holds TEXT (or does not), naming the text when not.
#define EXPECT_HAS(out, text) EXPECT_NE((out).find(text), std::string::npos) << "missing: [" << (text) << "]"
#define EXPECT_HASNOT(out, text) EXPECT_EQ((out).find(text), std::string::npos) << "unexpected: [" << (text) << "]"

struct RunResult {
  int status = -1;        // exit status; 128 + signal when killed
  std::string out;        // standard output
  std::string err;        // standard error
};

// Path of a built program ("DIFCON", "HKLPACK") in the build tree.
std::string program(std::string_view name);
// Runs a program in the current directory with the given standard input and environment
// additions ("NAME=value"); standard input is closed after the text. The program runs in a
// process group of its own; when it is still running LIMIT seconds after its start, the whole
// group is killed and RunTimeout is thrown, naming the program, its arguments and the limit.
RunResult run(const std::string& path, const std::vector<std::string>& args, std::string_view input,
              const std::vector<std::string>& env = {}, int limit = 60);

// While an object of this class lives, every run() calls SETUP in the new process just before
// it starts the program, so that SETUP can use the program's process id (getpid()), which
// names the files a run makes for itself, or set a limit of the process (setrlimit).
class BeforeExec {
 public:
  explicit BeforeExec(std::function<void()> setup);
  ~BeforeExec();
  BeforeExec(const BeforeExec&) = delete;
  BeforeExec& operator=(const BeforeExec&) = delete;
};

// The environment additions for run() that make every read of the file named FILE (its name
// without the folder; a final "*" matches any rest of the name) fail with EIO from byte AT
// on, through a library preloaded into the program (tests/support/readfault.cpp).
std::vector<std::string> readfaultenv(const std::string& file, long long at);
// The environment additions for run() that kill the program with SIGKILL just before (or with
// AFTER just after) its N-th call of CALL ("rename", "renameat2", "link", "linkat" or "unlink"), through a library
// preloaded into it (tests/support/killat.cpp); with COUNT, the file COUNT gets the number of
// those calls the program made.
std::vector<std::string> killatenv(const std::string& call, int n, bool after = false, const std::string& count = "");

// The poor-file-system mode: when the test process has KVEL_POORFS=1 in its environment (CTest
// sets it for the runs of the safety-net tests registered with the suffix "_poorfs"), every
// program that run() and Child start also gets lib/poorfs.so preloaded, after what the test
// preloads itself: no hard links and no renames that never replace, as on exFAT. Called in the
// child, before its exec.
void poorfsinchild();
bool poorfs();

// Whether file permissions can be tried: not as root, or as root through setpriv as nobody
// where that user can reach the build tree; when not, why (empty when they can).
bool permissionscount();
std::string whynopermissions();
// Runs a program as run() does, as a user that file permissions apply to (nobody, through
// setpriv, when this is root).
RunResult runrestricted(const std::string& path, const std::vector<std::string>& args, std::string_view input,
                        const std::vector<std::string>& env = {});

struct RunTimeout : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Whether STATUS is the exit status of a failure stop.
inline bool failurestatus(int status) { return status == 2; }

// The source tree.
std::string sourcedir();
// The bytes of the shipped example file NAME (examples/NAME).
std::string example(const std::string& name);
// Copies the shipped example files of both programs into the current folder.
void copyexamples();

// What DIFCON writes on standard error at the end of a successful run and at a failure stop.
extern const std::string DIFCONOK, DIFCONABORTED;
// The answers of a DIFCON run that makes the new experiment titled TITLE from CAD4.PRM and
// cad4.dat with phase 1 inserted (P 21/c), then keeps the attenuator factors, fits the
// standards by the defaults without a plot, uses them all for the polynomial correction and
// copies the psi scan whole without a plot.
std::string newcad4answers(std::string_view title);

// Histogram 2 of FOO, a DIFCON experiment titled TITLE, ready to be replaced: FOO.EXP with the
// markers of an old .S02 and .M02 file, the count 12 and REFLEN 32, and those two old files,
// FOO.S02 of OLDS02's and FOO.M02 of OLDM02's bytes.
extern const std::string OLDS02, OLDM02;
void replacesetup(std::string_view title);

// Ghostscript reads FILE through without an error; a test failure when it is not installed.
void expectgs(const std::string& file);

}  // namespace kvel::test
