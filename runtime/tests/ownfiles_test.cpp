#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/fsys.hpp"
#include "runtime/ownfiles.hpp"
#include "tests/support/support.hpp"

using namespace kvel;

namespace {

bool there(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0;
}

void make(const std::string& name, const std::string& text = "") {
  std::FILE* f = std::fopen(name.c_str(), "w");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

std::string slurp(const std::string& name) {
  std::string t;
  EXPECT_EQ(readall(name, t, 1 << 20), 0) << name;
  return t;
}

}  // namespace

// A new file is made with its mode from the start and never through a name that is there;
// putnew never replaces a file.
TEST(OwnFiles, MakeNewAndPutNew) {
  test::ScratchDir d("ownfiles");
  const std::string b = d.path() + "/B", c = d.path() + "/C";
  make(b, "bb");
  const mode_t old = ::umask(0);
  const int fd = makenew(c, 0600);
  ::umask(old);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(writeall(fd, "cc", 2), 0);
  ::close(fd);
  EXPECT_EQ(makenew(c, 0600), -EEXIST);

  // A name in the way stays, and the temporary file goes.
  EXPECT_EQ(putnew(c, b), EEXIST);
  EXPECT_EQ(slurp(b), "bb");
  EXPECT_FALSE(there(c));
  // Into a free name it is put whole.
  make(c, "cc");
  ASSERT_EQ(putnew(c, d.path() + "/D"), 0);
  EXPECT_EQ(slurp(d.path() + "/D"), "cc");
  EXPECT_FALSE(there(c));
  removeown();
}

// The leftovers NAME.tmp-<number> of earlier runs: under the experiment's lock every one goes
// whatever its number; otherwise only those of runs that are gone (this process's own number,
// no such process, older than the system's start). Names that are not such a file of this
// user's (a link, another name, a file with a second link) stay either way.
TEST(OwnFiles, LeftoversOfEarlierRunsAreRemoved) {
  char dir[] = "/tmp/leftoversXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string base = std::string(dir) + "/F.S01";
  const std::string parent = std::to_string(::getppid());
  struct Case {
    std::string suffix;
    bool old;      // dated before the system's start
    bool anypid;   // removed by removeleftovers
    bool gone;     // removed by removegone
  };
  const std::vector<Case> cases = {
      {".tmp-" + std::to_string(::getpid()), false, true, true},
      {".tmp-999999999", false, true, true},
      {".tmp-" + parent, false, true, false},
      {".tmp-" + parent + "0", true, true, true},
      {".tmp-x1", false, false, false},
      {".tmp-", false, false, false},
      {".tmp-12.bak", false, false, false},
  };
  for (bool anypid : {true, false}) {
    for (const Case& c : cases) {
      make(base + c.suffix);
      if (c.old) {
        const struct timeval t[2] = {{1, 0}, {1, 0}};
        ::utimes((base + c.suffix).c_str(), t);
      }
    }
    // A link and a second name are never taken for leftovers.
    ::symlink("/dev/null", (base + ".tmp-999999998").c_str());
    make(std::string(dir) + "/other");
    ::link((std::string(dir) + "/other").c_str(), (base + ".tmp-999999997").c_str());
    if (anypid) removeleftovers(base);
    else removegone(base);
    for (const Case& c : cases) {
      EXPECT_EQ(there(base + c.suffix), !(anypid ? c.anypid : c.gone)) << c.suffix << (anypid ? " any" : " gone");
      ::unlink((base + c.suffix).c_str());
    }
    EXPECT_TRUE(there(base + ".tmp-999999998"));
    EXPECT_TRUE(there(base + ".tmp-999999997"));
    for (const char* f : {".tmp-999999998", ".tmp-999999997"}) ::unlink((base + f).c_str());
    ::unlink((std::string(dir) + "/other").c_str());
  }
  ::rmdir(dir);
}
