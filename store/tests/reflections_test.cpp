// Reflection files: file kind and record size from the histogram's records, the REFLEN
// record, CREATE replacing an old file, the field mask, the little-endian words, a failed
// write, and the packed-hkl and hexadecimal helpers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/isam.hpp"
#include "store/reflections.hpp"
#include "store/run.hpp"
#include "tests/support/support.hpp"

using namespace kvel;
using kvel::test::ScratchDir;

namespace {

using kvel::test::real;
using kvel::test::Records;

const Records BASE = {{"     VERSION", "    6"}, {"ZZZZZZZZZZZZ", "  Last EXP file record"}};

// An experiment FOO.EXP of the base records and EXTRA, opened as a run would open it.
class Refs : public testing::Test {
 protected:
  ScratchDir dir{"refs"};
  int iuexp = 11;

  void open(const Records& extra = {}) {
    Records r = BASE;
    r.insert(r.end(), extra.begin(), extra.end());
    kvel::test::writeexp("FOO.EXP", r);
    int ierr = 0;
    opnexp("SHARED", "KEEP", "FOO.EXP", iuexp, ierr);
    ASSERT_EQ(ierr, 0);
  }
  // Finishes the file being written, as the programs do at the end of a histogram.
  void finish() {
    ASSERT_EQ(endrefs(iuexp), 0);
    if (REFS_FILE_OPEN.IHSTOP > 0) closeunit(REFS_FILE_OPEN.IUREFS);
    REFS_FILE_OPEN.IHSTOP = 0;
  }
  void TearDown() override {
    droprefs();
    if (REFS_FILE_OPEN.IHSTOP > 0) closeunit(REFS_FILE_OPEN.IUREFS);
    REFS_FILE_OPEN = REFS_FILE_OPENBlock{};
    refsinit();
    closeisam(iuexp, "KEEP");
  }
  std::string text(const std::string& key) {
    std::string t(68, ' ');
    return readexp(iuexp, key, t) == 0 ? std::string(trimmed(t)) : std::string("<missing>");
  }
};

// Writes one reflection whose word k (1-based) holds the real 100*tag + k, words 1-3 tag,
// -tag and 2*tag, words 4 and 5 the integers tag and -tag.
int put(int iuexp, int iref, int mask, float tag, int create, char kind = 0) {
  RefRecord rec;
  for (int k = 6; k <= REFWORDS; ++k) rec[k] = 100.0f * tag + static_cast<float>(k);
  rec[refword::H] = tag;
  rec[refword::K] = -tag;
  rec[refword::L] = 2 * tag;
  rec[refword::INT4] = static_cast<int>(tag);
  rec[refword::INT5] = -static_cast<int>(tag);
  return wrtrefs(iuexp, iref, mask, rec, create, kind);
}

// The words of record REC of a file of NWORDS words, decoded from little-endian bytes.
std::vector<std::uint32_t> words(const std::string& file, int nwords, int rec) {
  std::string b = kvel::test::readfile(file);
  std::vector<std::uint32_t> w;
  std::size_t off = static_cast<std::size_t>(4 * nwords * (rec - 1));
  for (int i = 0; i < nwords; ++i) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(b.at(off + 4 * i + k));
    w.push_back(v);
  }
  return w;
}

// Words of the record put() writes with TAG under the full mask, for a file of NWORDS.
void expectfull(const std::vector<std::uint32_t>& w, float tag) {
  EXPECT_EQ(real(w[0]), tag);
  EXPECT_EQ(real(w[1]), -tag);
  EXPECT_EQ(real(w[2]), 2 * tag);
  EXPECT_EQ(static_cast<int>(w[3]), static_cast<int>(tag));
  EXPECT_EQ(static_cast<int>(w[4]), -static_cast<int>(tag));
  for (std::size_t k = 6; k <= w.size(); ++k) EXPECT_EQ(real(w[k - 1]), 100.0f * tag + static_cast<float>(k)) << k;
}

const int ALL = 0x3FFFFFF;

TEST_F(Refs, CreatesOneFilePerHistogramWith36WordRecordsAndReflen) {
  open();
  kvel::test::writefile("FOO.S01", std::string(144 * 5, 'x'));  // an old file of 5 records
  EXPECT_EQ(put(iuexp, 100001, ALL, 1, 1), 0);
  EXPECT_EQ(put(iuexp, 100002, ALL, 2, 1), 0);
  EXPECT_EQ(REFS_FILE_OPEN.IHSTOP, 1);
  EXPECT_EQ(put(iuexp, 200001, ALL, 3, 1), 0);
  EXPECT_EQ(REFS_FILE_OPEN.IHSTOP, 2);
  EXPECT_EQ(REFS_FILE_OPEN.NWORDS, 36);
  finish();

  EXPECT_EQ(kvel::test::readfile("FOO.S01").size(), 288u);  // the old file was replaced
  EXPECT_EQ(kvel::test::readfile("FOO.S02").size(), 144u);
  expectfull(words("FOO.S01", 36, 1), 1);
  expectfull(words("FOO.S01", 36, 2), 2);
  expectfull(words("FOO.S02", 36, 1), 3);
  std::string t(68, ' ');
  ASSERT_EQ(readexp(iuexp, "HST  1REFLEN", t), 0);
  EXPECT_EQ(t.substr(0, 5), "   36");
  EXPECT_EQ(text("HST  2REFLEN"), "   36");
}

TEST_F(Refs, MergedHistogramGets22WordsAndNoReflenWhateverWasOpenBefore) {
  open({{"HST  1 NREFM", "    5"}, {"HST  1REFLEN", "   36"}});
  EXPECT_EQ(put(iuexp, 100001, ALL, 1, 1), 0);
  EXPECT_EQ(REFS_FILE_OPEN.NWORDS, 22);
  EXPECT_EQ(put(iuexp, 200001, ALL, 2, 1), 0);
  EXPECT_EQ(REFS_FILE_OPEN.NWORDS, 36);
  finish();
  EXPECT_EQ(kvel::test::readfile("FOO.M01").size(), 88u);
  EXPECT_FALSE(kvel::test::exists("FOO.S01"));
  expectfull(words("FOO.M01", 22, 1), 1);
  expectfull(words("FOO.S02", 36, 1), 2);
  EXPECT_EQ(text("HST  2REFLEN"), "   36");
  // Only the S file's record is written; the merged histogram's old REFLEN is left as it was.
  EXPECT_EQ(text("HST  1REFLEN"), "   36");
}

TEST_F(Refs, ExistingFileOfReflen32TakesWords31And32FromTheFirstWordOfEachGroup) {
  open({{"HST  3REFLEN", "   32"}});
  kvel::test::writefile("FOO.S03", std::string(128 * 2, '\0'));
  EXPECT_EQ(put(iuexp, 300002, ALL, 7, 0), 0);
  EXPECT_EQ(REFS_FILE_OPEN.NWORDS, 32);
  finish();
  EXPECT_EQ(kvel::test::readfile("FOO.S03").size(), 256u);  // record 2 replaced in place
  auto w = words("FOO.S03", 32, 2);
  EXPECT_EQ(real(w[29]), 730.0f);
  EXPECT_EQ(real(w[30]), 731.0f);  // T31(1)
  EXPECT_EQ(real(w[31]), 734.0f);  // T34(1)
  EXPECT_EQ(words("FOO.S03", 32, 1), std::vector<std::uint32_t>(32, 0u));
}

TEST_F(Refs, ExistingFileWithoutReflenIs36WordsAndGetsTheRecord) {
  open();
  kvel::test::writefile("FOO.S04", "");
  EXPECT_EQ(put(iuexp, 400001, ALL, 1, 0), 0);
  EXPECT_EQ(REFS_FILE_OPEN.NWORDS, 36);
  EXPECT_EQ(text("HST  4REFLEN"), "   36");
}

TEST_F(Refs, CreateIgnoresReflenOfAnSFile) {
  open({{"HST  1REFLEN", "   40"}});
  EXPECT_EQ(put(iuexp, 100001, ALL, 1, 1), 0);
  EXPECT_EQ(REFS_FILE_OPEN.NWORDS, 36);
  EXPECT_EQ(text("HST  1REFLEN"), "   40");  // the old file's until the new one is in place
  finish();
  EXPECT_EQ(text("HST  1REFLEN"), "   36");
}

TEST_F(Refs, UnusableReflenOfAnExistingFileStopsNamingTheRecord) {
  for (const char* len : {"   40", "   41", "    0", "  abc"}) {
    open({{"HST  1REFLEN", len}});
    kvel::test::writefile("FOO.S01", "");
    testing::internal::CaptureStdout();
    EXPECT_THROW(put(iuexp, 100001, ALL, 1, 0), StopRun) << len;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\"HST  1REFLEN\""), std::string::npos) << out;
    EXPECT_NE(out.find("FOO.EXP"), std::string::npos) << out;
    EXPECT_EQ(kvel::test::readfile("FOO.S01").size(), 0u);
    closeisam(iuexp, "KEEP");
  }
}

TEST_F(Refs, UnsetMaskBitsKeepThePreviousRecordsWords) {
  open();
  EXPECT_EQ(put(iuexp, 100001, ALL, 1, 1), 0);
  EXPECT_EQ(put(iuexp, 100002, 1, 5, 1), 0);                            // words 1-3 only
  EXPECT_EQ(put(iuexp, 100003, (1 << 1) | (1 << 22) | (1 << 25), 6, 1), 0);  // word 4, 25-27, 34-36
  finish();
  auto w1 = words("FOO.S01", 36, 1), w2 = words("FOO.S01", 36, 2), w3r = words("FOO.S01", 36, 3);
  EXPECT_EQ(real(w2[0]), 5.0f);
  EXPECT_EQ(real(w2[1]), -5.0f);
  EXPECT_EQ(real(w2[2]), 10.0f);
  for (int k = 4; k <= 36; ++k) EXPECT_EQ(w2[k - 1], w1[k - 1]) << k;
  for (int k = 1; k <= 36; ++k) {
    bool set = k == 4 || (k >= 25 && k <= 27) || k >= 34;
    if (!set) {
      EXPECT_EQ(w3r[k - 1], w2[k - 1]) << k;
    }
  }
  EXPECT_EQ(static_cast<int>(w3r[3]), 6);
  EXPECT_EQ(real(w3r[24]), 625.0f);
  EXPECT_EQ(real(w3r[35]), 636.0f);
}

TEST_F(Refs, WordsAreRawLittleEndianAndTheBufferCarriesAcrossHistograms) {
  open({{"HST  2 NREFM", ""}});
  RefRecord rec;
  rec[1] = 1.0f;
  rec[2] = -1.0f;
  rec[3] = 0.5f;
  rec[4] = -2;
  rec[5] = 11211;
  rec[24] = 1.0e-3f;
  for (int g : {25, 28, 31, 34}) {
    rec[g] = -7;
    rec[g + 1] = 0.25f;
    rec[g + 2] = 3;
  }
  ASSERT_EQ(wrtrefs(iuexp, 100001, ALL, rec, 1), 0);
  // Histogram 2 (22 words) sets words 1-3 only; words 4-22 come from the buffer.
  RefRecord next;
  next[1] = next[2] = next[3] = 2.0f;
  ASSERT_EQ(wrtrefs(iuexp, 200001, 1, next, 1), 0);
  finish();
  std::string b = kvel::test::readfile("FOO.S01");
  ASSERT_EQ(b.size(), 144u);
  EXPECT_EQ(b.substr(0, 4), std::string("\x00\x00\x80\x3f", 4));  // 1.0
  EXPECT_EQ(b.substr(12, 4), std::string("\xfe\xff\xff\xff", 4));  // -2
  EXPECT_EQ(b.substr(16, 4), std::string("\xcb\x2b\x00\x00", 4));  // 11211
  EXPECT_EQ(b.substr(92, 4), std::string("\x6f\x12\x83\x3a", 4));  // 1.0e-3 in word 24
  EXPECT_EQ(b.substr(96, 4), std::string("\xf9\xff\xff\xff", 4));  // -7 in word 25
  auto m = words("FOO.M02", 22, 1);
  EXPECT_EQ(real(m[0]), 2.0f);
  EXPECT_EQ(static_cast<int>(m[3]), -2);
  EXPECT_EQ(static_cast<int>(m[4]), 11211);
  EXPECT_EQ(kvel::test::readfile("FOO.M02").size(), 88u);
}

TEST_F(Refs, FailedWriteReturnsItsStatus) {
  if (!kvel::test::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  open();
  ASSERT_EQ(symlink("/dev/full", "FOO.S01"), 0);
  EXPECT_EQ(put(iuexp, 100001, ALL, 1, 0), ENOSPC);
}

TEST_F(Refs, SerialNumbersNamingNoHistogramOrRecordAreRefused) {
  open();
  for (int iref : {0, 99999, 100000, -100001, 10000001}) EXPECT_EQ(put(iuexp, iref, ALL, 1, 1), EINVAL) << iref;
  EXPECT_EQ(REFS_FILE_OPEN.IHSTOP, 0);
  EXPECT_FALSE(kvel::test::exists("FOO.S01"));
  EXPECT_FALSE(kvel::test::exists("FOO.S00"));
}

TEST_F(Refs, FileNameIsCutAfterThePointOfTheFirstExp) {
  kvel::test::writeexp("A..EXP", BASE);
  int ierr = 0;
  opnexp("SHARED", "KEEP", "A..EXP", iuexp, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(put(iuexp, 1200001, ALL, 1, 1), 0);
  finish();
  EXPECT_TRUE(kvel::test::exists("A..S12"));
}

// A replacement is written beside the old file, which stays with its REFLEN record until
// endrefs puts the new one in its place; droprefs gives the new one up.
TEST_F(Refs, OldFileStaysUntilTheNewOneIsFinished) {
  open({{"HST  1REFLEN", "   32"}});
  const std::string old(128 * 3, 'o');
  kvel::test::writefile("FOO.S01", old);
  EXPECT_EQ(put(iuexp, 100001, ALL, 1, 1), 0);
  EXPECT_EQ(put(iuexp, 100002, ALL, 2, 1), 0);
  const std::string temp = "FOO.S01.tmp-" + std::to_string(getpid());
  EXPECT_TRUE(kvel::test::exists(temp));
  EXPECT_EQ(kvel::test::readfile("FOO.S01"), old);
  EXPECT_EQ(text("HST  1REFLEN"), "   32");
  EXPECT_EQ(refsfile(), "FOO.S01");
  droprefs();
  EXPECT_FALSE(kvel::test::exists(temp));
  EXPECT_EQ(kvel::test::readfile("FOO.S01"), old);
  EXPECT_EQ(text("HST  1REFLEN"), "   32");
  EXPECT_EQ(REFS_FILE_OPEN.IHSTOP, 0);

  EXPECT_EQ(put(iuexp, 100001, ALL, 3, 1), 0);
  finish();
  EXPECT_FALSE(kvel::test::exists(temp));
  EXPECT_EQ(kvel::test::readfile("FOO.S01").size(), 144u);
  expectfull(words("FOO.S01", 36, 1), 3);
  EXPECT_EQ(text("HST  1REFLEN"), "   36");
}

// The kind asked for wins over the histogram's NREFM record for the opening it is given to;
// an opening without it follows the record.
TEST_F(Refs, KindAskedForOverridesTheMergedMarker) {
  open({{"HST  1 NREFM", ""}});
  EXPECT_EQ(put(iuexp, 100001, ALL, 1, 1, 'S'), 0);
  EXPECT_EQ(REFS_FILE_OPEN.NWORDS, 36);
  finish();
  EXPECT_EQ(kvel::test::readfile("FOO.S01").size(), 144u);
  EXPECT_FALSE(kvel::test::exists("FOO.M01"));
  EXPECT_EQ(put(iuexp, 100001, ALL, 1, 1), 0);
  EXPECT_EQ(REFS_FILE_OPEN.NWORDS, 22);
  finish();
  EXPECT_EQ(kvel::test::readfile("FOO.M01").size(), 88u);
}

// A new file that cannot be stored fails at endrefs; the old file and records stay and the
// temporary file is removed.
TEST_F(Refs, FinishingOnAFullDeviceFailsAndKeepsTheOldFile) {
  open();
  kvel::test::writefile("FOO.S01", "old");
  const std::string temp = "FOO.S01.tmp-" + std::to_string(getpid());
  // A full device, as the file-size limit of this process (lowered for the write-out only):
  // the records fit in the buffer, and the failure shows when it is written out.
  EXPECT_EQ(put(iuexp, 100001, ALL, 1, 1), 0);
  ASSERT_TRUE(kvel::test::exists(temp));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* const handler = signal(SIGXFSZ, SIG_IGN);
  rlimit low = saved;
  low.rlim_cur = 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  const int st = endrefs(iuexp);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, handler);
  EXPECT_EQ(st, EFBIG);
  EXPECT_EQ(kvel::test::readfile("FOO.S01"), "old");
  EXPECT_EQ(text("HST  1REFLEN"), "<missing>");
  EXPECT_FALSE(kvel::test::exists(temp));
}

TEST(Unpack, InvertsThePackingOverTheWholeIndexRange) {
  const int vals[] = {-255, -254, -200, -17, -1, 0, 1, 2, 128, 254, 255};
  for (int h : vals)
    for (int k : vals)
      for (int l : vals) {
        std::array<int, 3> r{};
        unpack(pack(h, k, l), r);
        EXPECT_EQ(r, (std::array<int, 3>{h, k, l})) << h << " " << k << " " << l;
      }
  std::array<int, 3> r{9, 9, 9};
  unpack(0, r);
  EXPECT_EQ(r, (std::array<int, 3>{0, 0, 0}));
}

TEST(Hextoint, ReadsEightHexDigitsWithBlanksCountingAsNothing) {
  const std::pair<const char*, int> cases[] = {
      {"03FFFFFF", 67108863}, {" 3FFFFFF", 67108863}, {"00000000", 0}, {"0000001A", 26}, {"       1", 1},
      {"7FFFFFFF", 2147483647}, {"0000ff00", 65280}};
  for (auto [t, v] : cases) EXPECT_EQ(hextoint(t), v) << t;
}

}  // namespace
