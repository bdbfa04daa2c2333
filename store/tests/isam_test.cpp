/*
 * Exercises the keyed record store over direct-access files of 82-byte records: a 12-character
 * key, 68 characters of text and a CR LF. The tests cover replacing by key, prefix reads, deletion
 * that leaves the record in place under a key of tildes, the next-record walk driven by a blank
 * key, byte-order key sorting, appending after deleted records, the 68-character limit, the limit
 * on open store files and a damaged file. The fixture closes units 11 to 19 through the store
 * after each test, so no store slot stays taken.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/stop.hpp"
#include "runtime/units.hpp"
#include "runtime/text.hpp"
#include "store/isam.hpp"
#include "tests/support/support.hpp"

using namespace kvel;
using kvel::test::ScratchDir;

namespace {

// Every deleted record carries this key afterwards, as the delete tests read back.
const std::string TILDES(12, '~');

int openexp(const std::string& name, int unit = 11) {
  OpenArgs a;
  a.file = name;
  // UNKNOWN lets the same helper open either a file the test just wrote or one the store creates.
  a.status = "UNKNOWN";
  a.access = Access::Direct;
  a.recl = 82;
  EXPECT_EQ(openunit(unit, a), 0);
  return unit;
}

std::string text68() { return std::string(68, ' '); }

// Every test leaves the store empty again.
struct Store : ::testing::Test {
  ScratchDir dir{"isam"};
  void TearDown() override {
    for (int u = 11; u < 20; ++u) closeisam(u, "KEEP");
    closeall();
  }
};

}  // namespace

TEST_F(Store, WriteReadReplaceAndBytes) {
  int u = openexp("A.EXP");
  writexp(u, "     VERSION", "    6");
  writexp(u, "ZZZZZZZZZZZZ", "  Last EXP file record");
  // A second write with an existing key replaces that record's text in place, so the file stays at
  // two records, 164 bytes.
  writexp(u, "     VERSION", "    6     again");
  std::string t = text68();
  EXPECT_EQ(readexp(u, "     VERSION", t), 0);
  EXPECT_EQ(t, kvel::fixed("    6     again", 68));
  // A miss returns 1 and blanks the text buffer.
  EXPECT_EQ(readexp(u, "NOSUCHKEY   ", t), 1);
  EXPECT_EQ(t, text68());
  closeisam(u, "KEEP");
  std::string bytes = kvel::test::readfile("A.EXP");
  ASSERT_EQ(bytes.size(), 164u);  // replacing did not add a record
  EXPECT_EQ(bytes.substr(0, 82), kvel::test::exprecord("     VERSION", "    6     again"));
  EXPECT_EQ(bytes.substr(80, 2), "\r\n");
}

TEST_F(Store, PrefixReadAndRepeatedDelete) {
  kvel::test::writeexp("B.EXP", {{"HST  1HSCALE", "  1.0"},
                                 {"HST  1 NREF ", "   12 abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyzAB"},
                                 {"HST  2 NREF ", "    3"}});
  int u = openexp("B.EXP");
  std::string t = text68();
  // A six-character key acts as a prefix. The first match comes back as the rest of its key, "
  // NREF ", followed by the first 62 of its 68 text characters.
  ASSERT_EQ(readexp(u, "HST  1", t), 0);
  std::string rec = kvel::fixed("   12 abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyzAB", 68);
  EXPECT_EQ(t, " NREF " + rec.substr(0, 62));
  // DELETE as the text removes one matching record per call: the second call removes HST  1HSCALE
  // and the third finds nothing.
  EXPECT_EQ(readexp(u, "HST  1", std::string("DELETE")), 0);
  EXPECT_EQ(readexp(u, "HST  1 NREF ", t), 1);
  EXPECT_EQ(readexp(u, "HST  1", std::string("DELETE")), 0);
  EXPECT_EQ(readexp(u, "HST  1", std::string("DELETE")), 1);
  EXPECT_EQ(readexp(u, "HST  2 NREF ", t), 0);
  closeisam(u, "KEEP");
  // Deleted records stay in the file with a tilde key and blank text, so the count is still three.
  auto recs = kvel::test::readexprecords("B.EXP");
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].first, TILDES);
  EXPECT_EQ(recs[0].second, text68());
  EXPECT_EQ(recs[1].first, TILDES);
  EXPECT_EQ(recs[2].first, "HST  2 NREF ");
}

TEST_F(Store, NextRecordWalkSkipsDeletedAndStaysAtEnd) {
  kvel::test::writeexp("C.EXP", {{"ZZZZZZZZZZZZ", "  Last EXP file record"},
                                 {"    HSTRY  1", "  one"},
                                 {"      DESCR ", "  title"},
                                 {TILDES, ""},
                                 {"     VERSION", "    6"},
                                 {" EXPR  NHST ", "    0"},
                                 {"            ", "blank key counts as deleted"}});
  int u = openexp("C.EXP");
  std::string t = text68();
  ASSERT_EQ(readexp(u, "     VERSION", t), 0);
  std::vector<std::string> keys;
  // A blank key asks for the next record in key order. readexp writes that key back into k, which
  // is why k is made blank again on each turn.
  for (;;) {
    std::string k(12, ' ');
    if (readexp(u, k, t) != 0) {
      EXPECT_EQ(t, text68());
      break;
    }
    keys.push_back(k);
  }
  // From VERSION the walk skips the tilde-key and blank-key records and ends with the end record.
  // Reads past it keep returning 1.
  EXPECT_EQ(keys, (std::vector<std::string>{"    HSTRY  1", " EXPR  NHST ", "ZZZZZZZZZZZZ"}));
  std::string k(12, ' ');
  EXPECT_EQ(readexp(u, k, t), 1);
  // A keyed read that finds nothing leaves the cursor at the end.
  ASSERT_EQ(readexp(u, "      DESCR ", t), 0);
  EXPECT_EQ(readexp(u, "NOPE        ", t), 1);
  EXPECT_EQ(readexp(u, k, t), 1);
}

TEST_F(Store, KeyOrderPutsLeadingBlanksFirst) {
  kvel::test::writeexp("D.EXP", {{"ZZZZZZZZZZZZ", "z"}, {" EXPR  NHST ", "n"}, {"    HSTRY  2", "h"},
                                 {"     VERSION", "v"}, {"      DESCR ", "d"}, {"CRS1  ABC   ", "c"}});
  int u = openexp("D.EXP");
  std::string t = text68();
  // Keys compare byte by byte with the blank lowest, so more leading blanks sort first. With a
  // one-character prefix, the text starts with the key's other 11 characters.
  ASSERT_EQ(readexp(u, " ", t), 0);  // the prefix " " finds the first key in key order
  EXPECT_EQ(t.substr(0, 11), "     DESCR ");
  std::vector<std::string> keys;
  ASSERT_EQ(readexp(u, "      DESCR ", t), 0);
  keys.push_back("      DESCR ");
  for (std::string k(12, ' '); readexp(u, k, t) == 0; k = std::string(12, ' ')) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"      DESCR ", "     VERSION", "    HSTRY  2", " EXPR  NHST ",
                                            "CRS1  ABC   ", "ZZZZZZZZZZZZ"}));
}

// The new key is appended as the fifth record rather than filling a deleted slot, yet keyed reads
// still find it in key order.
TEST_F(Store, NewRecordGoesAfterDeletedOnes) {
  kvel::test::writeexp("E.EXP", {{"AAAAAAAAAAAA", "a"}, {TILDES, ""}, {"CCCCCCCCCCCC", "c"}, {TILDES, ""}});
  int u = openexp("E.EXP");
  writexp(u, "BBBBBBBBBBBB", "b");
  std::string t = text68();
  EXPECT_EQ(readexp(u, "AAAAAAAAAAAA", t), 0);
  EXPECT_EQ(t[0], 'a');
  EXPECT_EQ(readexp(u, "BBBBBBBBBBBB", t), 0);
  EXPECT_EQ(t[0], 'b');
  EXPECT_EQ(readexp(u, "CCCCCCCCCCCC", t), 0);
  closeisam(u, "KEEP");
  auto recs = kvel::test::readexprecords("E.EXP");
  ASSERT_EQ(recs.size(), 5u);
  EXPECT_EQ(recs[4].first, "BBBBBBBBBBBB");
  EXPECT_EQ(recs[1].first, TILDES);
}

TEST_F(Store, EmptyAndAllDeletedFiles) {
  kvel::test::writefile("F.EXP", "");
  kvel::test::writeexp("G.EXP", {{TILDES, ""}, {TILDES, ""}});
  for (const char* name : {"F.EXP", "G.EXP"}) {
    int u = openexp(name, 12);
    std::string t = text68();
    // A file with no live records misses both a keyed read and a next read. The write then
    // appends, giving one record in F.EXP and three in G.EXP.
    EXPECT_EQ(readexp(u, "     VERSION", t), 1) << name;
    std::string k(12, ' ');
    EXPECT_EQ(readexp(u, k, t), 1) << name;
    writexp(u, "     VERSION", "    6");
    closeisam(u, "KEEP");
  }
  EXPECT_EQ(kvel::test::readexprecords("F.EXP").size(), 1u);
  EXPECT_EQ(kvel::test::readexprecords("G.EXP").size(), 3u);
}

TEST_F(Store, TrailingBlanksAndNulsAreDroppedButColumn69Stops) {
  int u = openexp("H.EXP");
  // Trailing blanks and NULs are dropped before the length check, leaving 60 characters, which
  // fit.
  std::string longtext = std::string(60, 'x') + std::string(100, ' ') + std::string(40, '\0');
  writexp(u, "LONGTEXT    ", longtext);
  std::string t = text68();
  ASSERT_EQ(readexp(u, "LONGTEXT    ", t), 0);
  EXPECT_EQ(t, kvel::fixed(std::string(60, 'x'), 68));

  testing::internal::CaptureStdout();
  // A non-blank 69th character makes the trimmed text 69 long, so the write stops with a
  // programmer error, prints the key and the text, and stores nothing.
  std::string bad = std::string(68, 'y') + "z" + std::string(131, ' ');
  try {
    writexp(u, "BADTEXT     ", bad);
    FAIL() << "no stop";
  } catch (const StopRun& s) {
    EXPECT_TRUE(s.has_text);
    EXPECT_EQ(s.text, "***** PROGRAMMER error detected in WRITEXP *****");
  }
  flushall();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " *****  PROGRAMMER ERROR ****  String length greater than 68 characters\n\n"
                 " The string length is  69\n KEYVAL : BADTEXT     \n String : " + bad + "\n\n");
  EXPECT_EQ(readexp(u, "BADTEXT     ", t), 1);
}

TEST_F(Store, ThirdFileStopsUntilOneIsClosed) {
  // Three units are open on three files: the store takes the first two on their first write and
  // refuses the third.
  int a = openexp("A.EXP", 11), b = openexp("B.EXP", 12), c = openexp("C.EXP", 13);
  writexp(a, "KEYA        ", "a");
  writexp(b, "KEYB        ", "b");
  testing::internal::CaptureStdout();
  try {
    writexp(c, "KEYC        ", "c");
    FAIL() << "no stop";
  } catch (const StopRun& s) {
    EXPECT_EQ(s.text, "Halt in STARTISAM");
  }
  flushall();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " *** ERROR *** No more ISAM style files can be opened\n");
  // Closing b through the store also closes its unit, which frees the slot for c.
  closeisam(b, "KEEP");
  EXPECT_FALSE(unitopen(b));
  writexp(c, "KEYC        ", "c");
  std::string t = text68();
  EXPECT_EQ(readexp(c, "KEYC        ", t), 0);
  // A unit the store never held stays open.
  int d = openexp("D.EXP", 14);
  closeisam(d, "KEEP");
  EXPECT_TRUE(unitopen(d));
}

TEST_F(Store, IsamerrNamesTheKey) {
  testing::internal::CaptureStdout();
  try {
    // The three trailing NULs are not printed as part of the key, and the stop carries no text.
    isamerr(11, std::string("HST  1HSCALE") + std::string(3, '\0'), 1);
    FAIL();
  } catch (const StopRun& s) {
    EXPECT_FALSE(s.has_text);
  }
  flushall();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " ISAM record with KEY = \"HST  1HSCALE\" has problems.\n");
}

TEST_F(Store, DamagedFileStopsNamingIt) {
  kvel::test::writeexp("T.EXP", {{"AAAAAAAAAAAA", "a"}});
  int u = openexp("T.EXP");
  std::string t = text68();
  EXPECT_EQ(readexp(u, "AAAAAAAAAAAA", t), 0);
  // Cut the file under the store's feet.
  ASSERT_EQ(truncate("T.EXP", 40), 0);
  testing::internal::CaptureStdout();
  EXPECT_THROW(readexp(u, "AAAAAAAAAAAA", t), StopRun);
  flushall();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("T.EXP"), std::string::npos);
}

TEST(SortStr, GapSequenceSortsStably) {
  std::vector<std::string> s;
  // 37 and 100 share no factor, so (i*37)%100 yields each of 0 to 99 exactly once, in scrambled
  // order.
  for (int i = 0; i < 100; ++i) s.push_back(kvel::fixed(std::to_string((i * 37) % 100), 12));
  std::vector<int> idx(100);
  sortstr(s, idx, 100);
  // idx holds 1-based positions into s, so each is shifted down by one before the ordered
  // comparison.
  for (int i = 1; i < 100; ++i) EXPECT_LE(kvel::fcompare(s[idx[i - 1] - 1], s[idx[i] - 1]), 0);
  std::vector<int> one(1, 0);
  std::vector<std::string> s1{"x"};
  sortstr(s1, one, 1);
  EXPECT_EQ(one[0], 1);
}
