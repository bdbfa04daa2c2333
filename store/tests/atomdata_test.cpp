// The atomic data loader against a small invented atomic data file: the atom-type name rules,
// the records each type gets, every message, and the stops.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/atomdata.hpp"
#include "store/isam.hpp"
#include "tests/support/support.hpp"

using namespace kvel;
using kvel::test::ScratchDir;

namespace {

// Folder of the invented data set. SetUp points the environment variable at it, and the loader
// reads its data/atmdata.dat.
std::string fixturekvel() { return kvel::test::sourcedir() + "/tests/fixtures/kvel"; }

// The data columns 13-80 of the fixture line with the given key.
std::string fixtureline(const std::string& key) {
  // Scans the fixture file line by line. A block is a run of lines sharing the first two columns,
  // which hold the atomic number, as in the key "26 FE+3     ".
  std::string all = kvel::test::readfile(fixturekvel() + "/data/atmdata.dat");
  // Seeds the comparison so that the file's first line counts as a heading unless it starts with
  // "--".
  std::string previous = "--";
  for (std::size_t p = 0; p < all.size();) {
    std::size_t e = all.find('\n', p);
    std::string line = all.substr(p, e - p);
    // A line whose first two columns differ from the line before opens a block. That heading line
    // is skipped here, just as the loader never uses it.
    bool heading = line.compare(0, 2, previous) != 0;  // the first line of a block
    previous = line.substr(0, 2);
    // The key fills columns 1-12. The rest is fitted to 68 columns, the text length of an 82-byte
    // experiment record, so it compares directly with a record text.
    if (!heading && line.compare(0, 12, key) == 0) return fixed(line.substr(12), 68);
    p = e + 1;
  }
  // ADD_FAILURE does not end the test. The empty result then also fails whatever comparison it
  // feeds.
  ADD_FAILURE() << "no fixture line " << key;
  return "";
}

// IERR starts at -1 so that a load which never sets it is noticed. RECORDS holds the key and text
// pairs read back from the file, in file order.
struct Loaded {
  int ierr = -1;
  std::string size;
  std::string out;
  std::vector<std::pair<std::string, std::string>> records;
};

// Loads TYPE into a fresh experiment file and returns what was printed and written.
Loaded load(const std::string& type, const std::string& size0 = std::string(53, '#')) {
  Loaded r;
  OpenArgs a;
  a.file = "T.EXP";
  // REPLACE starts each load on an empty file, so records from an earlier case never show up.
  a.status = "REPLACE";
  a.access = Access::Direct;
  a.recl = 82;
  EXPECT_EQ(openunit(20, a), 0);
  // SIZE starts as 53 "#" unless given, so a test can tell whether the loader wrote it.
  r.size = size0;
  testing::internal::CaptureStdout();
  // The atom type is passed blank-padded to 8 columns.
  redsctf(20, fixed(type, 8), r.ierr, r.size);
  r.out = testing::internal::GetCapturedStdout();
  // The file is closed both at the keyed level and as a unit before it is read back.
  closeisam(20, "KEEP");
  closeunit(20);
  r.records = kvel::test::readexprecords("T.EXP");
  return r;
}

// Only the keys, in file order, for comparison with a case's key list.
std::vector<std::string> keys(const Loaded& r) {
  std::vector<std::string> k;
  for (const auto& [key, text] : r.records) k.push_back(key);
  return k;
}

struct AtomData : ::testing::Test {
  ScratchDir dir{"atom"};
  // Every test reads the fixture set unless a case points the variable elsewhere.
  void SetUp() override { setenv("kvel", fixturekvel().c_str(), 1); }
  void TearDown() override {
    unsetenv("kvel");
    // Closes every unit, including any a stop left open, so the next test starts with none open.
    closeall();
  }
};

}  // namespace

TEST_F(AtomData, NameRulesKeysAndMessages) {
  // Every record key is " AFAC " followed by six columns of type name. A one-letter element is
  // right-aligned in two columns, as in " O".
  const std::string A = " AFAC ";
  struct Case {
    const char* type;
    int ierr;
    std::string out;
    std::vector<std::string> keys;
  };
  const std::string tail = "";
  // A plain element gives six records: its name, its isotope with "_", then XAB, XF1, XF2 and SIZ.
  // An ion such as "FE+3" adds its " M" and " N" records, and "_57" names the isotope record. D
  // and T keep their own keys whatever isotope follows them. For FE_58 and NI the first record is
  // already written before the missing neutron data are reported. For QFE12345 the first two
  // characters are taken as the element symbol.
  const std::vector<Case> cases = {
      {"FE", 0, "", {A + "FE    ", A + "FE_   ", A + "FE_XAB", A + "FE_XF1", A + "FE_XF2", A + "FE_SIZ"}},
      {"FE+3", 0, "",
       {A + "FE+3  ", A + "FE_   ", A + "FE+3 M", A + "FE+3 N", A + "FE_XAB", A + "FE_XF1", A + "FE_XF2",
        A + "FE_SIZ"}},
      {"FE_57", 0, "", {A + "FE    ", A + "FE_57 ", A + "FE_XAB", A + "FE_XF1", A + "FE_XF2", A + "FE_SIZ"}},
      {"FE+3_57", 0, "",
       {A + "FE+3  ", A + "FE_57 ", A + "FE+3 M", A + "FE+3 N", A + "FE_XAB", A + "FE_XF1", A + "FE_XF2",
        A + "FE_SIZ"}},
      {"O-2", 0, "", {A + " O-2  ", A + " O_   ", A + " O_XAB", A + " O_XF1", A + " O_XF2", A + " O_SIZ"}},
      {"O_17", 0, "", {A + " O    ", A + " O_17 ", A + " O_XAB", A + " O_XF1", A + " O_XF2", A + " O_SIZ"}},
      {"H", 0, "", {A + " H    ", A + " H_   ", A + " H_XAB", A + " H_XF1", A + " H_XF2", A + " H_SIZ"}},
      {"H_2", 0, "", {A + " H    ", A + " H_2  ", A + " H_XAB", A + " H_XF1", A + " H_XF2", A + " H_SIZ"}},
      {"D", 0, "", {A + " D    ", A + " D_   ", A + " D_XAB", A + " D_XF1", A + " D_XF2", A + " D_SIZ"}},
      {"T", 0, "", {A + " T    ", A + " T_   ", A + " T_XAB", A + " T_XF1", A + " T_XF2", A + " T_SIZ"}},
      {"D_2", 0, "", {A + " D    ", A + " D_   ", A + " D_XAB", A + " D_XF1", A + " D_XF2", A + " D_SIZ"}},
      {"T_3", 0, "", {A + " T    ", A + " T_   ", A + " T_XAB", A + " T_XF1", A + " T_XF2", A + " T_SIZ"}},
      {"SIV", 0, "", {A + "SIV   ", A + "SI_   ", A + "SI_XAB", A + "SI_XF1", A + "SI_XF2", A + "SI_SIZ"}},
      {"ZN", 0, "", {A + "ZN    ", A + "ZN_   ", A + "ZN_XAB", A + "ZN_XF1", A + "ZN_XF2", A + "ZN_SIZ"}},
      {"CO", 0, "", {A + "CO    ", A + "CO_   ", A + "CO_XAB", A + "CO_XF1", A + "CO_XF2", A + "CO_SIZ"}},
      {"FEV", 1, " **** Atom type FEV  improperly given ****\n", {}},
      {"FE*3", 1, " **** Atom type FE*3  improperly given ****\n", {}},
      {"fe", 1, " **** Atom type fe  improperly given ****\n", {}},
      {"1FE", 1, " **** Atom type 1FE  improperly given ****\n", {}},
      {"", 1, " **** Atom type   improperly given ****\n", {}},
      {"QFE12345", 1, " **** Unknown element symbol QF ****\n", {}},
      {"CV", 1, " **** Unknown element symbol CV ****\n", {}},
      {"XX", 1, " **** Unknown element symbol XX ****\n", {}},
      {"FE+2", 1, " **** No X-ray scattering factors available for FE+2****\n", {}},
      {"FE_58", 1, " **** No neutron data available for isotope FE_58  ****\n", {A + "FE    "}},
      {"NI", 1, " **** No neutron data available for isotope NI_    ****\n", {A + "NI    "}},
      {"CU", 1, " **** The atomic data of element CU hold more than 24 lines in " + fixturekvel() +
                    "/data/atmdata.dat ****\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Loaded r = load(c.type);
    EXPECT_EQ(r.ierr, c.ierr);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(keys(r), c.keys);
    if (c.ierr != 0) {
      EXPECT_EQ(r.size, std::string(53, '#'));  // SIZE untouched on refusal
    }
  }
}

TEST_F(AtomData, RecordTextsComeFromTheMatchingLines) {
  // FE+3 writes eight records, and their texts are compared with the fixture lines of the same
  // keys.
  Loaded fe = load("FE+3");
  ASSERT_EQ(fe.records.size(), 8u);
  EXPECT_EQ(fe.records[0].second, fixtureline("26 FE+3     "));
  EXPECT_EQ(fe.records[1].second, fixtureline("26 FE_      "));
  EXPECT_EQ(fe.records[2].second, fixtureline("26 FE+3 M   "));
  EXPECT_EQ(fe.records[3].second, fixtureline("26 FE+3 N   "));
  EXPECT_EQ(fe.records[4].second, fixtureline("26 FE_XAB   "));
  EXPECT_EQ(fe.records[5].second, std::string(68, ' '));  // no XF1 line: blank record
  EXPECT_EQ(fe.records[6].second, std::string(68, ' '));
  EXPECT_EQ(fe.records[7].second, fixtureline("26 FE_SIZ   "));
  // SIZE takes the first 53 columns of the SIZ record's text.
  EXPECT_EQ(fe.size, fixtureline("26 FE_SIZ   ").substr(0, 53));

  // The heading line of a block is never used, even when its key looks like a data key.
  Loaded h = load("H");
  // fixtureline skips headings the same way the loader does, so both sides name the data line. The
  // next check pins down how that line starts.
  EXPECT_EQ(h.records[0].second, fixtureline(" 1  H       "));
  EXPECT_EQ(h.records[0].second.substr(0, 7), "  0.100");

  // Deuterium and tritium take hydrogen's X-ray data and the neutron lines of their isotope.
  Loaded d = load("D"), t = load("T");
  // D and T both take H's X-ray text in their first record and the H_2 or H_3 line in their
  // second.
  EXPECT_EQ(d.records[0].second, fixtureline(" 1  H       "));
  EXPECT_EQ(d.records[1].second, fixtureline(" 1  H_2     "));
  EXPECT_EQ(t.records[1].second, fixtureline(" 1  H_3     "));

  // Missing size data give a blank SIZE.
  Loaded zn = load("ZN");
  // ZN has no SIZ line in the fixture. SIZE is blanked rather than left at its "#" start, and the
  // sixth record is blank.
  EXPECT_EQ(zn.size, std::string(53, ' '));
  EXPECT_EQ(zn.records[5].second, std::string(68, ' '));
}

TEST_F(AtomData, RecordsAlreadyPresentAreReplacedNothingDeleted) {
  // The file starts with an FE record holding other text and a CU record that no FE load writes.
  kvel::test::writeexp("T.EXP", {{" AFAC FE    ", "old"}, {" AFAC CU    ", "other type"}});
  OpenArgs a;
  a.file = "T.EXP";
  a.status = "OLD";
  a.access = Access::Direct;
  a.recl = 82;
  ASSERT_EQ(openunit(20, a), 0);
  int ierr = -1;
  std::string size(53, ' ');
  testing::internal::CaptureStdout();
  redsctf(20, "FE      ", ierr, size);
  testing::internal::GetCapturedStdout();
  closeisam(20, "KEEP");
  auto recs = kvel::test::readexprecords("T.EXP");
  // Six FE records plus the kept CU record. The old FE record is overwritten where it stands,
  // first in file order, and CU stays second.
  ASSERT_EQ(recs.size(), 7u);
  EXPECT_EQ(recs[0].second, fixtureline("26 FE       "));
  EXPECT_EQ(recs[1].second, fixed("other type", 68));
}

// With a list to take them, the records are gathered in the order they would be written and
// the file is left alone; IERR, SIZE and the messages are those of the writing load.
TEST_F(AtomData, GatheredRecordsAreTheWrittenOnes) {
  // The list includes a type that fails after writing some records (FE_58) and one that writes
  // none (FE+2), so both paths are compared.
  for (const char* type : {"FE+3", "D_2", "O-2", "FE_58", "FE+2"}) {
    SCOPED_TRACE(type);
    const Loaded written = load(type);
    OpenArgs a;
    a.file = "T.EXP";
    a.status = "REPLACE";
    a.access = Access::Direct;
    a.recl = 82;
    ASSERT_EQ(openunit(20, a), 0);
    int ierr = -1;
    std::string size(53, '#');
    std::vector<std::pair<std::string, std::string>> gathered;
    testing::internal::CaptureStdout();
    // The fifth argument takes the records instead of the file.
    redsctf(20, fixed(type, 8), ierr, size, &gathered);
    const std::string out = testing::internal::GetCapturedStdout();
    closeisam(20, "KEEP");
    closeunit(20);
    // Nothing reaches the file, although it was opened for writing.
    EXPECT_TRUE(kvel::test::readexprecords("T.EXP").empty());
    EXPECT_EQ(ierr, written.ierr);
    EXPECT_EQ(size, written.size);
    EXPECT_EQ(out, written.out);
    ASSERT_EQ(gathered.size(), written.records.size());
    for (std::size_t i = 0; i < gathered.size(); ++i) {
      // Gathered keys and texts are compared after fitting them to the record's 12 key columns and
      // 68 text columns.
      EXPECT_EQ(fixed(gathered[i].first, 12), written.records[i].first);
      EXPECT_EQ(fixed(gathered[i].second, 68), written.records[i].second);
    }
  }
}

TEST(ReadAtDat, FirstMatchOrBlank) {
  // readatdat searches the first N lines for the 12-column key. The first match's columns 13-80 go
  // into DATA and 0 is returned. The third line here is only 20 columns long.
  std::vector<std::string> lines = {fixed("26 FE       first", 80), fixed("26 FE       second", 80),
                                    fixed("26 FE_", 20)};
  std::string data(68, '#');
  EXPECT_EQ(readatdat(lines, 3, "26 FE       ", data), 0);
  EXPECT_EQ(data, fixed("first", 68));
  EXPECT_EQ(readatdat(lines, 3, "26 FE_      ", data), 0);  // a short line counts as blank-padded
  EXPECT_EQ(data, std::string(68, ' '));
  // DATA is refilled with "#" so that the blanking on a miss is visible.
  data = std::string(68, '#');
  EXPECT_EQ(readatdat(lines, 2, "26 FE_      ", data), 1);  // only the first N lines are searched
  EXPECT_EQ(data, std::string(68, ' '));
}

// Each case sets the environment and the data folder, then expects the loader to stop. When the
// variable is missing or blank the stop carries a text; otherwise a message is printed and the
// stop has no text.
TEST_F(AtomData, StopsWithoutKvelOrUsableFile) {
  struct Case {
    const char* name;
    std::string kvel;  // "" = unset
    std::string data;  // atomic data file written into the scratch folder ("" = none)
    const char* type;
    bool has_text;
    std::string text_or_out;
  };
  // The scratch folder is the working directory: the data folder below is made with a relative
  // path, and the messages name it under this path.
  const std::string here = dir.path();
  const std::vector<Case> cases = {
      {"unset", "", "", "FE", true, "ERROR - Environment variable KVEL is undefined"},
      {"blank", "   ", "", "FE", true, "ERROR - Environment variable KVEL is undefined"},
      {"no file", here, "", "FE", false,
       " *** ERROR - atomic data file " + here + "/data/atmdata.dat: cannot be opened: No such file or directory\n"},
      {"no block", fixturekvel(), "", "MN", false,
       " *** ERROR - atomic data file " + fixturekvel() + "/data/atmdata.dat: it holds no block for element MN\n"},
      {"ends in block", here, " 6  C       CARBON\n 6  C         1.000\n", "C", false,
       " *** ERROR - atomic data file " + here + "/data/atmdata.dat: it ends inside the block of element  C\n"},
      {"bad number", here, "XX  junk\n", "C", false,
       " *** ERROR - atomic data file " + here +
           "/data/atmdata.dat: line 1 does not begin with an atomic number\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.kvel.empty())
      unsetenv("kvel");
    else
      setenv("kvel", c.kvel.c_str(), 1);
    // Removes the previous case's data folder, so the "no file" case finds none.
    std::system("rm -rf data");
    if (!c.data.empty()) {
      std::system("mkdir -p data");
      kvel::test::writefile("data/atmdata.dat", c.data);
    }
    int ierr = -1;
    std::string size(53, ' ');
    testing::internal::CaptureStdout();
    try {
      redsctf(21, fixed(c.type, 8), ierr, size);
      // A return without a stop fails the case. The captured output is still collected so that
      // capturing does not stay on.
      testing::internal::GetCapturedStdout();
      ADD_FAILURE() << "no stop";
    } catch (const StopRun& s) {
      std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(s.has_text, c.has_text);
      if (c.has_text) {
        EXPECT_EQ(s.text, c.text_or_out);
      } else {
        EXPECT_EQ(out, c.text_or_out);
      }
    }
    // A stop can leave the data file's unit open; closing all units keeps the cases apart.
    closeall();
  }
}
