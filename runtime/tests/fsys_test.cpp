#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/fsys.hpp"
#include "tests/support/support.hpp"

using namespace kvel;

namespace {

std::string slurp(const std::string& name) {
  std::string t;
  EXPECT_EQ(readall(name, t, 1 << 20), 0) << name;
  return t;
}

void put(const std::string& name, const std::string& text) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr) << name;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace

TEST(Fsys, FolderOfAName) {
  EXPECT_EQ(folderof("A.EXP"), ".");
  EXPECT_EQ(folderof("/A.EXP"), "/");
  EXPECT_EQ(folderof("d/e/A.EXP"), "d/e");
  EXPECT_EQ(folderof("../A.EXP"), "..");
}

// The same bytes give the same checksum however they are fed; any change of a byte, of the
// length or of the seed gives another.
TEST(Fsys, ChecksumDependsOnBytesLengthAndSeedOnly) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 7 + 3));
  Checksum whole(5);
  whole.add(bytes.data(), bytes.size());
  for (std::size_t cut : {1u, 3u, 7u, 8u, 9u, 13u, 64u, 999u}) {
    Checksum parts(5);
    for (std::size_t at = 0; at < bytes.size(); at += cut) parts.add(bytes.data() + at, std::min(cut, bytes.size() - at));
    EXPECT_EQ(parts.value(), whole.value()) << "pieces of " << cut;
  }
  EXPECT_EQ(whole.count(), 1000u);
  Checksum seeded(6);
  seeded.add(bytes.data(), bytes.size());
  EXPECT_NE(seeded.value(), whole.value());
  for (std::size_t at : {0u, 7u, 8u, 500u, 999u}) {
    std::string changed = bytes;
    changed[at] ^= 1;
    Checksum c(5);
    c.add(changed.data(), changed.size());
    EXPECT_NE(c.value(), whole.value()) << "byte " << at;
  }
  // A trailing zero byte is a change too.
  Checksum longer(5);
  longer.add(bytes.data(), bytes.size());
  longer.add("", 1);
  EXPECT_NE(longer.value(), whole.value());
  EXPECT_EQ(hex16(0x1f), "000000000000001f");
  EXPECT_EQ(hex16(0xfedcba9876543210ull), "fedcba9876543210");
}

// The checksum is made of its chunks': each chunk's, read as it ends (or of the part of one
// added since), is the checksum of that chunk's bytes alone, however they were fed; a change
// of a byte changes its chunk's and no other.
TEST(Fsys, ChecksumOfChunks) {
  const std::size_t C = Checksum::CHUNK;
  std::string bytes;
  for (std::size_t i = 0; i < 3 * C + 100; ++i) bytes.push_back(static_cast<char>(i * 13 + 1));
  for (std::size_t cut : {1u, 5u, 8u, 100u, 512u}) {
    Checksum c(9);
    std::vector<std::uint64_t> chunks;
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = std::min({cut, bytes.size() - at, C - at % C});
      c.add(bytes.data() + at, n);
      at += n;
      if (at % C == 0 || at == bytes.size()) chunks.push_back(c.chunk());
    }
    ASSERT_EQ(chunks.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
      EXPECT_EQ(chunks[i], Checksum::chunkof(9, bytes.data() + i * C, std::min(C, bytes.size() - i * C)))
          << "chunk " << i << ", pieces of " << cut;
  }
  std::string changed = bytes;
  changed[C + 3] ^= 1;
  EXPECT_EQ(Checksum::chunkof(9, changed.data(), C), Checksum::chunkof(9, bytes.data(), C));
  EXPECT_NE(Checksum::chunkof(9, changed.data() + C, C), Checksum::chunkof(9, bytes.data() + C, C));
  EXPECT_NE(Checksum::chunkof(9, bytes.data(), C), Checksum::chunkof(8, bytes.data(), C));
}

// A file copied is the same bytes with the same checksum, and never through a name that is
// there when it is made new.
TEST(Fsys, CopyAFile) {
  test::ScratchDir d("fsys");
  const std::string a = d.path() + "/A", b = d.path() + "/B";
  put(a, std::string(100000, 'x') + "end");
  std::uint64_t sum = 0, again = 0;
  long long size = 0, size2 = 0;
  ASSERT_EQ(copyfile(a.c_str(), b.c_str(), O_CREAT | O_EXCL, 0600, 9, &sum, &size), 0);
  EXPECT_EQ(slurp(b), slurp(a));
  EXPECT_EQ(size, 100003);
  ASSERT_EQ(filesum(b.c_str(), O_NOFOLLOW, 9, again, size2), 0);
  EXPECT_EQ(again, sum);
  EXPECT_EQ(size2, size);
  EXPECT_EQ(copyfile(a.c_str(), b.c_str(), O_CREAT | O_EXCL, 0600), EEXIST);

  std::string t;
  EXPECT_EQ(readall(a, t, 10), EFBIG);
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(syncfolder(d.path().c_str()), 0);
  EXPECT_EQ(syncfolder((d.path() + "/none").c_str()), ENOENT);
}

// The calls that name a file give their call's error number and leave errno as it set it (the
// callers read either); a link is followed by statfile and realname, not by statname; the
// renames and second names that never replace leave a name in the way as it is.
TEST(Fsys, CallsThatNameAFile) {
  test::ScratchDir d("fsys");
  const std::string a = d.path() + "/A", b = d.path() + "/B", l = d.path() + "/L", none = d.path() + "/none";
  put(a, "aa");
  put(b, "bb");
  ASSERT_EQ(::symlink("none", l.c_str()), 0);
  struct stat st;
  errno = 0;
  EXPECT_EQ(openfile(none.c_str(), O_RDONLY | O_CLOEXEC), -ENOENT);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(statfile(l.c_str(), st), ENOENT);
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(statname(l.c_str(), st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  std::string text;
  ASSERT_EQ(linkof(l.c_str(), text), 0);
  EXPECT_EQ(text, "none");
  EXPECT_EQ(linkof(a.c_str(), text), EINVAL);
  EXPECT_EQ(realname(l.c_str()), "");
  EXPECT_EQ(realname((d.path() + "/./A").c_str()), realname(a.c_str()));
  EXPECT_EQ(mayuse(none.c_str(), F_OK), ENOENT);
  EXPECT_EQ(mayuse(d.path().c_str(), W_OK | X_OK, AT_EACCESS), 0);

  std::vector<std::string> names;
  ASSERT_EQ(foldernames(d.path().c_str(), names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A", "B", "L"}));
  EXPECT_EQ(foldernames(none.c_str(), names), ENOENT);
  EXPECT_TRUE(names.empty());

  EXPECT_EQ(renamenew(a.c_str(), b.c_str()), EEXIST);
  EXPECT_EQ(linkname(a.c_str(), b.c_str()), EEXIST);
  EXPECT_EQ(slurp(b), "bb");
  ASSERT_EQ(renameto(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(slurp(b), "aa");
  EXPECT_EQ(renameto(a.c_str(), b.c_str()), ENOENT);
  EXPECT_EQ(removename(a.c_str()), ENOENT);
  EXPECT_EQ(errno, ENOENT);

  std::string temp = d.path() + "/tXXXXXX";
  const int fd = maketemp(temp);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_NE(temp, d.path() + "/tXXXXXX");
  EXPECT_EQ(removename(temp.c_str()), 0);
  std::string bad = d.path() + "/t";
  EXPECT_EQ(maketemp(bad), -EINVAL);
}
