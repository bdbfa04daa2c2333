#pragma once
// Shared test helpers: scratch folders, experiment files from records, running the built
// programs with answers on standard input.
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

// One 82-byte experiment-file record: key (12), text (68), CR, LF.
std::string exprecord(std::string_view key, std::string_view text);
// An experiment file made of the records in the order given.
void writeexp(const std::string& name, const std::vector<std::pair<std::string, std::string>>& records);
// The live records of an experiment file by key (deleted ones left out), each text without
// its trailing blanks unless TRIM is false.
std::map<std::string, std::string> liverecords(const std::string& name, bool trim = true);
// The records of an experiment file as (key, text) pairs, in file order.
std::vector<std::pair<std::string, std::string>> readexprecords(const std::string& name);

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

struct RunTimeout : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The source tree.
std::string sourcedir();

}  // namespace kvel::test
