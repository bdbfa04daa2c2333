#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/progfile.hpp"
#include "runtime/stop.hpp"
#include "tests/support/support.hpp"

using namespace kvel;

namespace {

// Sets PATH for the life of the object, and puts the old value back.
class PathIs {
 public:
  explicit PathIs(const std::string& value) {
    if (const char* p = std::getenv("PATH")) old_ = p, had_ = true;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathIs() {
    if (had_) ::setenv("PATH", old_.c_str(), 1);
    else ::unsetenv("PATH");
  }
  PathIs(const PathIs&) = delete;
  PathIs& operator=(const PathIs&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

void program(const std::string& name, mode_t mode) {
  kvel::test::writefile(name, "x");
  ASSERT_EQ(::chmod(name.c_str(), mode), 0);
}

}  // namespace

// A bare argument 0 is looked up on PATH as the shell looks up a command: the first folder
// holding an executable regular file of that name wins; a file that may not be executed, a
// folder of that name and a missing folder are passed over; an empty entry is the current
// folder. A name with a "/" is taken as it stands, and a bare name found nowhere is returned
// as it is (a file of the current folder, when there is one).
TEST(ProgramFile, FoundAsTheShellFindsIt) {
  kvel::test::ScratchDir dir("progfile");
  const std::string d = dir.path();
  for (const char* f : {"a", "b", "c", "e"}) ASSERT_EQ(::mkdir((d + "/" + f).c_str(), 0755), 0);
  program(d + "/a/PROG", 0644);
  ASSERT_EQ(::mkdir((d + "/b/PROG").c_str(), 0755), 0);
  program(d + "/c/PROG", 0755);
  program(d + "/e/PROG", 0755);
  program(d + "/HERE", 0755);
  struct Case {
    std::string path, arg0, file;
  } cases[] = {
      {d + "/none:" + d + "/a:" + d + "/b:" + d + "/c:" + d + "/e", "PROG", d + "/c/PROG"},
      {d + "/e:" + d + "/c", "PROG", d + "/e/PROG"},
      {d + "/a::" + d + "/c", "HERE", "./HERE"},
      {d + "/a:" + d + "/c:", "HERE", "./HERE"},
      {d + "/a", "PROG", "PROG"},
      {d + "/c", "e/PROG", "e/PROG"},
      {d + "/c", "/bin/sh", "/bin/sh"},
  };
  for (const auto& c : cases) {
    PathIs path(c.path);
    setargs(std::vector<std::string>{c.arg0});
    EXPECT_EQ(programfile(), c.file) << c.path << " " << c.arg0;
  }
  setargs(std::vector<std::string>{});
  EXPECT_EQ(programfile(), "");
}
