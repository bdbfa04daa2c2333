// A whole DIFCON conversion of a damaged CAD-4 file: records of each type that do not read,
// records the reader passes over or leaves out, and a file that ends in the middle of a
// record; and an HKLPACK run on a reflection list that ends in the middle of a line. Each run ends in one of two ways: the orderly stop, with a message naming the file
// and the record, and an experiment file that still holds everything written before the stop
// and no reflection file; or the conversion to its end, with every record the reader takes
// counted once and each reflection the damage did not touch written as the intact file gives
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/cad4gen.hpp"
#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

const std::string ANSWERS = newcad4answers("A damaged file");

// The reflection file as records of 144 bytes.
std::vector<std::string> refrecords(const std::string& file) {
  const std::string b = readfile(file);
  EXPECT_EQ(b.size() % 144u, 0u) << file << " holds a part record";
  std::vector<std::string> v;
  for (std::size_t p = 0; p + 144 <= b.size(); p += 144) v.push_back(b.substr(p, 144));
  return v;
}

// h, k, l of a reflection record.
std::string hkl(const std::string& rec) {
  float f[3];
  std::memcpy(f, rec.data(), sizeof f);
  return std::to_string(static_cast<int>(f[0])) + " " + std::to_string(static_cast<int>(f[1])) + " " +
         std::to_string(static_cast<int>(f[2]));
}

struct Damaged : ::testing::Test {
  ScratchDir dir{"damaged"};
  Cad4File cad;
  std::vector<std::string> intact;  // the reflection records of the undamaged file

  void SetUp() override {
    kvel::test::Cad4Options o;
    o.psilen = 12;
    cad = kvel::test::cad4gen(o);
    writeexp("CAD4.PRM", {{"INS   ATTN1 ", " 0.71073 1.0000015.00000 1.00000 1.00000 1.00000 1.00000"},
                          {"INS   CHIR  ", "   1.00000"}});
    RunResult r = convert(cad.text);
    ASSERT_EQ(r.err, DIFCONOK) << r.out;
    intact = refrecords("DEMO.S01");
    ASSERT_EQ(intact.size(), cad.of(Cad4Meas::Data).size());
  }

  // A fresh experiment converted from the CAD-4 file TEXT.
  RunResult convert(const std::string& text) {
    for (const char* f : {"DEMO.EXP", "DEMO.S01", "DEMO.LST"}) std::remove(f);
    writefile("cad4.dat", text);
    return kvel::test::run(kvel::test::program("DIFCON"), {"DEMO"}, ANSWERS);
  }

  // The file with the record LINE (a whole line of the file) replaced by WITH.
  std::string replaced(const std::string& line, const std::string& with) const {
    std::string t = cad.text;
    std::size_t at = t.find(line + "\n");
    EXPECT_NE(at, std::string::npos) << line;
    if (at != std::string::npos) t.replace(at, line.size(), with);
    return t;
  }

  // The 1-based record number of LINE in the file.
  int recordno(const std::string& line) const {
    std::size_t at = cad.text.find(line + "\n");
    return count(cad.text.substr(0, at), "\n") + 1;
  }

  // The orderly stop on the bad record N: the message names the file and the record, the
  // experiment file keeps what the run wrote before reading the CAD-4 file, and there is no
  // reflection file and no reflection count.
  void stopped(const RunResult& r, int n) {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, DIFCONABORTED) << r.out;
    EXPECT_NE(r.out.find(" *** ERROR - Record " + std::to_string(n) + " of the CAD-4 file cad4.dat does not fit"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(readfile("DEMO.EXP").size() % 82u, 0u);
    auto m = live("DEMO.EXP", false);
    for (const char* key : {"     VERSION", "      DESCR ", "    HSTRY  1", " EXPR  HTYP1", "HST  1  INST",
                            "INST 1  IFIL", "INST 1ATTN1 ", "CRS1  SG SYM", "ZZZZZZZZZZZZ"})
      EXPECT_EQ(m.count(key), 1u) << key;
    EXPECT_EQ(m[" EXPR  HTYP1"].substr(0, 6), "  SXCI");
    EXPECT_EQ(m.count("HST  1 NREF "), 0u);
    EXPECT_FALSE(exists("DEMO.S01"));
  }

  // The conversion to its end with the reflections of the intact file less those of DROP
  // (their positions among the data reflections), every other one unchanged.
  void converted(const RunResult& r, const std::vector<std::size_t>& drop) {
    ASSERT_EQ(r.err, DIFCONOK) << r.out;
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> want;
    for (std::size_t i = 0; i < intact.size(); ++i)
      if (std::find(drop.begin(), drop.end(), i) == drop.end()) want.push_back(intact[i]);
    const std::vector<std::string> got = refrecords("DEMO.S01");
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "reflection " << i + 1 << " " << hkl(got[i]);
    char nref[8];
    std::snprintf(nref, sizeof nref, "%5zu", want.size());
    EXPECT_EQ(live("DEMO.EXP", false)["HST  1 NREF "].substr(0, 5), nref);
  }
};

TEST_F(Damaged, RecordsOfEachTypeThatDoNotReadStopTheRunNamingTheRecord) {
  const Cad4Meas m = cad.of(Cad4Meas::Data).at(10);
  std::vector<std::string> lines;
  for (std::size_t b = 0, e; (e = cad.text.find('\n', b)) != std::string::npos; b = e + 1)
    lines.push_back(cad.text.substr(b, e - b));
  auto first = [&](const char* type) {
    for (const auto& l : lines)
      if (l.compare(0, 2, type) == 0) return l;
    return std::string();
  };
  struct Case {
    std::string what, line;
    int column;  // where the damage goes
  };
  const std::vector<Case> cases = {
      {"type 2, its time", m.rec2, 55},
      {"type 2, its sequence number", m.rec2, 5},
      {"type 21, its reflection number", first("21"), 7},
      {"type 31, row 1 of the matrix", first("31"), 12},
      {"type 31, row 2 of the matrix", first("31"), 40},
      {"type 32, row 3 of the matrix", first("32"), 20},
      {"type 32, the wavelength", first("32"), 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.line.empty());
    std::string bad = c.line;
    bad[static_cast<std::size_t>(c.column - 1)] = 'x';
    RunResult r = convert(replaced(c.line, bad));
    stopped(r, recordno(c.line));
  }
}

TEST_F(Damaged, RecordsTheReaderPassesOverOrLeavesOut) {
  const std::vector<Cad4Meas> d = cad.of(Cad4Meas::Data);
  auto counts = [](const Cad4Meas& m, int npi, int bgl, int ipeak, int bgr, int h = 0) {
    return kvel::test::cad4type1(m.seq, h ? h : m.h, m.k, m.l, m.flags, m.psi, npi, bgl, ipeak, bgr);
  };
  struct Case {
    std::string what;
    std::size_t data;        // the data reflection damaged
    std::string rec1;        // its type-1 record as damaged
    std::string said;        // what the run reports about it ("" nothing)
  };
  std::string letter = d[10].rec1;
  letter[50] = 'x';  // in the peak count
  std::string oddtype = d[20].rec1;
  oddtype.replace(0, 2, "99");
  std::string badtype = d[30].rec1;
  badtype.replace(0, 2, "x1");
  const std::vector<Case> cases = {
      {"a count that does not read", 10, letter, ""},
      {"no counts", 12, counts(d[12], 0, 0, 0, 0), " has no usable counts and is left out:"},
      {"a divisor of zero", 14, counts(d[14], 0, 20, 300, 20), " has no usable counts and is left out:"},
      {"an index beyond 255", 16, counts(d[16], 1, 20, 300, 20, 256), " has indices beyond 255 and is left out:"},
      {"a record of another type", 20, oddtype, ""},
      {"a type that does not read", 30, badtype, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Cad4Meas& m = d[c.data];
    std::string t = cad.text;
    t.replace(t.find(m.rec1 + "\n"), m.rec1.size(), c.rec1);
    RunResult r = convert(t);
    converted(r, {c.data});
    const std::string lst = readfile("DEMO.LST");
    if (!c.said.empty()) {
      EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
      EXPECT_NE(lst.find(c.said), std::string::npos);
    }
    // A type-1 record left out takes its type-2 record with it: that one is listed.
    EXPECT_EQ(count(lst, m.rec2), c.rec1.compare(0, 2, " 1") == 0 ? 1 : 0) << m.rec2;
  }
}

// The file ends in the middle of a data reflection's type-1 record, before the counts are
// complete: the reflection is left out, and so are the standards that would have followed.
TEST_F(Damaged, FileEndingInsideARecordBeforeItsCounts) {
  const std::vector<Cad4Meas> d = cad.of(Cad4Meas::Data);
  const std::size_t last = d.size() - 1;
  const std::string head = cad.text.substr(0, cad.text.find(d[last].rec1 + "\n"));
  for (int keep : {1, 2, 10, 25, 26, 37, 41}) {
    SCOPED_TRACE("the last data record cut after column " + std::to_string(keep));
    RunResult r = convert(head + d[last].rec1.substr(0, static_cast<std::size_t>(keep)));
    ASSERT_EQ(r.err, DIFCONOK) << r.out;
    const std::vector<std::string> got = refrecords("DEMO.S01");
    ASSERT_EQ(got.size(), last);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(hkl(got[i]), hkl(intact[i])) << i;
    EXPECT_EQ(live("DEMO.EXP", false)["HST  1 NREF "].substr(0, 5), std::to_string(last).insert(0, 5 - std::to_string(last).size(), ' '));
  }
  // A last record that is whole but lacks its line end is read like any other.
  RunResult r = convert(cad.text.substr(0, cad.text.size() - 1));
  converted(r, {});
}

// Cut inside its counts or inside its time, the last record is not a measurement: it must
// be left out (or the run stopped), never taken with the missing columns read as blanks.
TEST_F(Damaged, FileEndingInsideTheCountsOrTheTimeOfARecord) {
  const std::vector<Cad4Meas> d = cad.of(Cad4Meas::Data);
  const std::size_t last = d.size() - 1;
  const std::string head = cad.text.substr(0, cad.text.find(d[last].rec1 + "\n"));
  for (int keep : {45, 50, 52, 57, 59}) {
    SCOPED_TRACE("the last data record cut after column " + std::to_string(keep));
    RunResult r = convert(head + d[last].rec1.substr(0, static_cast<std::size_t>(keep)));
    if (r.err == DIFCONABORTED) continue;
    ASSERT_EQ(r.err, DIFCONOK) << r.out;
    EXPECT_EQ(refrecords("DEMO.S01").size(), last);
  }
  for (int keep : {45, 52, 56}) {
    SCOPED_TRACE("its type-2 record cut after column " + std::to_string(keep));
    RunResult r = convert(head + d[last].rec1 + "\n" + d[last].rec2.substr(0, static_cast<std::size_t>(keep)));
    if (r.err == DIFCONABORTED) continue;
    ASSERT_EQ(r.err, DIFCONOK) << r.out;
    const std::vector<std::string> got = refrecords("DEMO.S01");
    ASSERT_EQ(got.size(), last + 1);
    // Its time is not a fraction of the one written.
    float t;
    std::memcpy(&t, got.back().data() + 22 * 4, 4);
    EXPECT_TRUE(t == 0.0f || t == static_cast<float>(d[last].xrayt)) << t;
  }
}

// HKLPACK on the example's reflection list cut inside a line: the run stops at that line,
// naming the list and the line, and puts the experiment file and the reflection files of the
// histograms before it back as they were: no file, every " NREFF" record. Histogram 1 takes
// lines 1-4, histogram 3 lines 5-7 and the merged histogram 4 lines 8 and 9.
TEST(DamagedList, ReflectionListEndingInsideALine) {
  const std::string ex = kvel::test::sourcedir() + "/examples/";
  const std::string ras = readfile(ex + "HKLDEMO.RAS");
  auto upto = [&](int line, std::size_t column) {  // the list up to COLUMN of LINE
    std::size_t at = 0;
    for (int i = 1; i < line; ++i) at = ras.find('\n', at) + 1;
    return ras.substr(0, at + column);
  };
  // The example has no old reflection files: a stopped run leaves none.
  struct Case {
    std::string what, list;
    std::string stop;             // the line and column the run stops at ("" none)
    std::string kept;             // the note on the histogram that failed
    std::size_t s01, s03, m04;    // records of the files left (0: no file)
    std::vector<std::string> nreff;  // " NREFF" records left
  };
  const std::vector<Case> cases = {
      {"inside line 6", upto(6, 300), "line 6: ends after column 300",
       " No reflection file HKLDEMO.S03 is written; the histogram's NREFF record stays.\n", 0, 0, 0,
       {"HST  1 NREFF", "HST  3 NREFF", "HST  4 NREFF"}},
      {"inside line 9", upto(9, 40), "line 9: ends after column 40",
       " No reflection file HKLDEMO.M04 is written; the histogram's NREFF record stays.\n", 0, 0, 0,
       {"HST  1 NREFF", "HST  3 NREFF", "HST  4 NREFF"}},
      {"after line 9 without its line end", upto(9, 505), "", "", 4, 3, 2, {}},
  };
  auto pack = [&](const std::string& list) {
    writefile("HKLDEMO.EXP", readfile(ex + "HKLDEMO.EXP"));
    writefile("HKLDEMO.RAS", list);
    return kvel::test::run(kvel::test::program("HKLPACK"), {"HKLDEMO"}, "");
  };
  std::map<std::string, std::string> intact;
  {
    ScratchDir dir("damagedras");
    ASSERT_EQ(pack(ras).status, 0);
    for (const char* f : {"HKLDEMO.S01", "HKLDEMO.S03", "HKLDEMO.M04"}) intact[f] = readfile(f);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("damagedras");
    RunResult r = pack(c.list);
    EXPECT_EQ(r.status, c.stop.empty() ? 0 : 2);
    EXPECT_EQ(r.err, "");
    if (c.stop.empty()) {
      EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.out.find(" *** ERROR - Reflection list HKLDEMO.RAS, " + c.stop +
                           " without a line end: the list was cut short\n" + c.kept +
                           " The experiment file HKLDEMO.EXP and its reflection files are put back as they were"
                           " before this run\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(readfile("HKLDEMO.EXP"), readfile(ex + "HKLDEMO.EXP"));
    }
    // The files left are those of the intact list, whole.
    for (auto [f, n, size] : {std::tuple{"HKLDEMO.S01", c.s01, 144u}, std::tuple{"HKLDEMO.S03", c.s03, 144u},
                              std::tuple{"HKLDEMO.M04", c.m04, 88u}}) {
      EXPECT_EQ(kvel::test::exists(f), n > 0) << f;
      if (n > 0) { EXPECT_EQ(readfile(f), intact[f].substr(0, n * size)) << f; }
    }
    std::vector<std::string> left;
    for (const auto& [k, t] : live("HKLDEMO.EXP", false))
      if (k.compare(6, 6, " NREFF") == 0) left.push_back(k);
    EXPECT_EQ(left, c.nreff);
  }
}

TEST_F(Damaged, EmptyFileStopsTheRun) {
  RunResult r = convert("");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, DIFCONABORTED) << r.out;
  EXPECT_NE(r.out.find(" *** ERROR - The CAD-4 file cad4.dat holds no records"), std::string::npos) << r.out;
  EXPECT_FALSE(exists("DEMO.S01"));
  EXPECT_EQ(readfile("DEMO.EXP").size() % 82u, 0u);
}

}  // namespace
}  // namespace kvel::test
