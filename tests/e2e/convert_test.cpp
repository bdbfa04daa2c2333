// Version conversion end to end: HKLPACK opens experiment files of versions 0 to 5; the run
// start warns, converts the file in place, and the file's bytes are checked record by record.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

const std::pair<std::string, std::string> DEL = {"~~~~~~~~~~~~", ""};

std::string warning(int version) {
  return " **** WARNING *****   This is an old EXP file\n"
         "  It is version   " +
         std::to_string(version) +
         " and current files are version   6\n"
         " Use ARRANG to convert it.\n";
}

const std::string CONVERTED = "The EXP file was converted to version 6\n";

// Runs HKLPACK on a copy of the fixture experiment of VERSION (with an empty reflection
// list) and checks the transcript up to the conversion line and the converted file.
void convert(int version, const std::string& messages, const Records& expected) {
  SCOPED_TRACE("version " + std::to_string(version));
  ScratchDir dir("conv");
  kvel::test::writefile("FOO.EXP",
                        kvel::test::readfile(kvel::test::sourcedir() + "/tests/fixtures/exp/v" +
                                             std::to_string(version) + ".EXP"));
  kvel::test::writefile("FOO.RAS", "");
  auto r = kvel::test::run(kvel::test::program("HKLPACK"), {"foo"}, "",
                           {"kvel=" + kvel::test::sourcedir() + "/tests/fixtures/kvel"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string head = warning(version) + messages + CONVERTED;
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_EQ(r.out.find("converted", head.size()), std::string::npos);  // converted once
  const std::string got = kvel::test::readfile("FOO.EXP");
  EXPECT_EQ(got, expbytes(expected));
  if (got != expbytes(expected)) {
    auto recs = kvel::test::readexprecords("FOO.EXP");
    for (std::size_t i = 0; i < recs.size(); ++i)
      ADD_FAILURE() << i + 1 << ": [" << recs[i].first << "][" << recs[i].second << "]";
  }
}

}  // namespace

// Version 0 without a version record: the atom-type records are rearranged and their
// scattering records loaded from the atomic data file (only two of the three announced
// types exist), the old form-factor records deleted, then every later step runs.
TEST(Conversion, Version0AtomTypesThroughAllSteps) {
  convert(0, "",
          {{"      DESCR ", "  Version 0 experiment"},
           {" EXPR  NATYP", "    3"},
           {" EXPR ATYP 1", "FE+3        55.84700        1.26"},
           DEL,
           {" EXPR ATYP 4", "O           15.99900        0.66"},
           DEL,
           {"ZZZZZZZZZZZZ", "  Last record in the file"},
           {" AFAC FE+3  ", "  2.000 20.000  2.000 40.000  2.000 60.000  2.000 80.000  1.000"},
           {" AFAC FE_   ", " 56.000  9.000  2.000  0.000"},
           {" AFAC FE+3 M", "  0.500 10.000  0.500 20.000  0.000  0.000  0.000  0.000  0.000"},
           {" AFAC FE+3 N", "  0.100 10.000  0.100 20.000  0.000  0.000  0.000  0.000  0.000 2.00"},
           {" AFAC FE_XAB", "  9.000 9.000 9.000 9.000 9.000"},
           {" AFAC FE_XF1", ""},
           {" AFAC FE_XF2", ""},
           {" AFAC FE_SIZ", "  1.200 2.500 0.600 0.550 0.700 0.750 0.800 0.850 0.900 0.950"},
           {" AFAC  O    ", "  1.000 10.000  1.000 20.000  1.000 30.000  1.000 40.000  0.500"},
           {" AFAC  O_   ", " 16.000  6.000  0.000  0.000"},
           {" AFAC  O_XAB", "  2.000 2.000 2.000 2.000 2.000"},
           {" AFAC  O_XF1", "  0.010 0.020"},
           {" AFAC  O_XF2", "  0.030 0.040"},
           {" AFAC  O_SIZ", "  0.700 1.400 1.300"},
           {"     VERSION", "    6"}});
}

// Version 1: backgrounds of 7 coefficients (coefficient 7 written as 0) and of 3 (the old
// second record stays; coefficient 4 of the first is read from it).
TEST(Conversion, Version1Backgrounds) {
  convert(1, "",
          {{"     VERSION", "    6"},
           {"      DESCR ", "  Version 1 experiment"},
           {" EXPR  NHST ", "    2"},
           {" EXPR  HTYP1", "  PXC  PXC "},
           {"HST  1BAKGD1", "   0.100000E+01   0.200000E+01   0.300000E+01   0.400000E+01"},
           {"HST  1BAKGD2", "   0.500000E+01   0.600000E+01   0.000000E+00"},
           {"HST  2BAKGD1", "   0.700000E+01   0.000000E+00   0.000000E+00   0.999900E+01"},
           {"HST  2BAKGD2", "     9.9990E+00"},
           {"ZZZZZZZZZZZZ", "  Last record in the file"},
           {"HST  1BAKGD ", "    1    7    Y    3    N"},
           {"HST  2BAKGD ", "    1    3    N    0    Y"}});
}

// Version 2: the extinction record goes to every phase in use of every powder histogram (a
// blank text where the histogram has none); version 5 to 6 then adds default preferred
// orientation records for each such pair.
TEST(Conversion, Version2Extinction) {
  const std::string PO = "   1.00000   1.00000   0.00000   0.00000   1.00000   NN    0";
  convert(2, "",
          {{"     VERSION", "    6"},
           {"      DESCR ", "  Version 2 experiment"},
           {" EXPR  NHST ", "    2"},
           {" EXPR  HTYP1", "  PXC  PXC "},
           {" EXPR NPHAS ", "    1    0    2    0    0    0    0    0    0"},
           {"HST  1EXTPOW", "  0.00500    Y    1"},
           {"ZZZZZZZZZZZZ", "  Last record in the file"},
           {"HAP1 1EXTPOW", "  0.00500    Y    1"},
           {"HAP3 1EXTPOW", "  0.00500    Y    1"},
           {"HAP1 2EXTPOW", ""},
           {"HAP3 2EXTPOW", ""},
           {"HAP1 1PREFO1", PO},
           {"HAP1 1NAXIS ", "    1"},
           {"HAP3 1PREFO1", PO},
           {"HAP3 1NAXIS ", "    1"},
           {"HAP1 2PREFO1", PO},
           {"HAP1 2NAXIS ", "    1"},
           {"HAP3 2PREFO1", PO},
           {"HAP3 2NAXIS ", "    1"}});
}

// Version 3: the closing record gets its new text; the constraint step after it runs too.
TEST(Conversion, Version3ClosingRecord) {
  convert(3, "",
          {{"     VERSION", "    6"},
           {"      DESCR ", "  Version 3 experiment"},
           {"LNCN  1    1", "  1  5    1.00000"},
           {"ZZZZZZZZZZZZ", "  Last record in the file"}});
}

// Version 4: constraint fields normalised in place (blank, zero and non-numeric fields and
// the columns between them untouched; "LEQV HOLDB" and other families left alone), and the
// closing record not written again.
TEST(Conversion, Version4ConstraintFields) {
  convert(4, "",
          {{"     VERSION", "    6"},
           {"      DESCR ", "  Version 4 experiment"},
           {"LNCN  1    1", "  1  5  1.00000   2  7  -1.00000        0.50000   AB12  tail text 55"},
           {"LNCN  1    2", "  0 0   1.00000   0 12  2.00000"},
           {"LEQV HOLD   ", "  1  2    1  3    2  1    0 0     X1 2    1  9    3 45    0  7  end"},
           {"LEQV HOLD  1", "  2  1    2  2"},
           {"LEQV HOLDB 1", "  1 1     1 2"},
           {"LNCX  1    1", "  1 5"},
           {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
}

// Version 5: powder histogram 1 and single-crystal histogram 2 with phase 1: phase fractions,
// preferred orientation, the instrument set of the single-crystal histogram, the renamed
// constraint families (one "LEQV SCAL" record reported and dropped) and instrument records.
TEST(Conversion, Version5PhaseFractionsAndInstruments) {
  convert(5,
          " ***** Record: \n"
          "LEQV SCALX 1  2 1  1.0" +
              std::string(58, ' ') +
              "\n"
              " deleted *****\n",
          {{"     VERSION", "    6"},
           {"      DESCR ", "  Version 5 experiment"},
           {" EXPR  NHST ", "    2"},
           {" EXPR  HTYP1", "  PXC  SXC "},
           {" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"},
           DEL,
           {"HAP1 1SCALE2", "        2.50000    N    0"},  // only the first SCALE record moves
           DEL,
           {"HAP2 1SCALE1", "        9.00000    N    0"},  // phase 2 is not in use
           DEL,
           {"HAP1 2PREFOR", "   0.50000"},  // single crystal: no preferred orientation
           DEL, DEL, DEL, DEL, DEL, DEL, DEL, DEL, DEL,
           {"ZZZZZZZZZZZZ", "  Last record in the file"},
           {"HAP1 1PHSFR ", "        1.50000    Y    0"},
           {"HAP1 2ELMFR1", "        3.50000    Y    0"},
           {"HST  2  INST", "    1"},
           {"HAP1 1PREFO1", "   0.90000   1.00000   0.00000   0.00000   1.00000   YN    3"},
           {"HAP1 1NAXIS ", "    1"},
           {"LEQV POR1   ", "    3"},
           {"LEQV POR1  1", "  1 1  1.0"},
           {"LEQV POR1  2", "  1 2  1.0"},
           {"LEQV POR1  3", "  1 3 -1.0"},
           {"LEQV PHSFR  ", "    2"},
           {"LEQV PHSFR 1", "  1 1  1.0"},
           {"INST 1HTYPE ", "  SXC"},
           {"INST 1ICONS ", "  1.54056  1.54439  0.0"}});
}

// A current file is opened without a warning and left byte for byte as it was.
TEST(Conversion, CurrentVersionUntouched) {
  ScratchDir dir("conv");
  const Records recs = {{"     VERSION", "    6"},
                        {"      DESCR ", "  Current"},
                        {"LNCN  1    1", "  1 5"},
                        {"ZZZZZZZZZZZZ", "  Last EXP file record"}};
  kvel::test::writeexp("FOO.EXP", recs);
  kvel::test::writefile("FOO.RAS", "");
  auto r = kvel::test::run(kvel::test::program("HKLPACK"), {"foo"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos);
  EXPECT_EQ(r.out.find("converted"), std::string::npos);
  EXPECT_EQ(kvel::test::readfile("FOO.EXP"), expbytes(recs));
}

namespace {

// The version-1 fixture's records, with the text of histogram 2's first background record.
Records version1(const std::string& bakgd21, const std::string& nphas = "") {
  Records r = {{"     VERSION", "    1"},
               {"      DESCR ", "  Version 1 experiment"},
               {" EXPR  NHST ", "    2"},
               {" EXPR  HTYP1", "  PXC  PXC "},
               {"HST  1BAKGD1", "   0.100000E+01   0.200000E+01   0.300000E+01  7  Y    3    N"},
               {"HST  1BAKGD2", "     0.4000E+01     0.5000E+01     0.6000E+01"},
               {"HST  2BAKGD1", bakgd21},
               {"HST  2BAKGD2", "     9.9990E+00"}};
  if (!nphas.empty()) r.push_back({" EXPR NPHAS ", nphas});
  r.push_back({"ZZZZZZZZZZZZ", "  Last EXP file record"});
  return r;
}

const std::string GOODBK2 = "   0.700000E+01   0.000000E+00   0.000000E+00  3  N    0    Y";
const std::string GOODPHAS = "    1    0    0    0    0    0    0    0    0";

// What HKLPACK makes of FILE's bytes when nothing stops it, in a folder of its own.
std::string convertedbytes(const std::string& bytes) {
  ScratchDir dir("convref");
  kvel::test::writefile("FOO.EXP", bytes);
  kvel::test::writefile("FOO.RAS", "");
  auto r = kvel::test::run(kvel::test::program("HKLPACK"), {"foo"}, "",
                           {"kvel=" + kvel::test::sourcedir() + "/tests/fixtures/kvel"});
  EXPECT_NE(r.out.find(CONVERTED), std::string::npos) << r.out;
  return kvel::test::readfile("FOO.EXP");
}

}  // namespace

// A conversion that stops in any step, after earlier steps (or the same one) have changed
// records of the work copy, leaves the experiment file byte for byte as it was and no work
// copy behind; once the cause is mended, the next run converts the file once and whole, as
// if the first run had never been.
TEST(Conversion, StoppedConversionLeavesTheFileUnchanged) {
  const std::string fixture0 = kvel::test::readfile(kvel::test::sourcedir() + "/tests/fixtures/exp/v0.EXP");
  const std::string BADBK2 = "   0.700000E+01   garbage";
  struct Case {
    const char* name;
    std::string before;   // the file as the stopped run finds it
    bool kvel;            // the atomic data reachable in the stopped run
    std::string message;  // what the stop prints
    std::string mended;   // the file after the cause is mended ("" = as before, kvel set)
  };
  Records v3 = {{"     VERSION", "    3"},
                {"      DESCR ", "  Version 3 experiment"},
                {"LNCN  1    1", "  1 5    1.00000"},
                {" EXPR NPHAS ", "    1    x"},
                {"ZZZZZZZZZZZZ", "  Last EXP file record"}};
  Records v3mended = v3;
  v3mended[3].second = GOODPHAS;
  // A file two records short of the store's 30000: step 5 to 6 appends an instrument record
  // for each of its two single-crystal histograms, and the second write fails.
  Records full = {{"     VERSION", "    3"},
                  {"      DESCR ", "  Nearly full"},
                  {" EXPR  NHST ", "    2"},
                  {" EXPR  HTYP1", "  SXC  SXC "},
                  {"LNCN  1    1", "  1 5    1.00000"},
                  {"ZZZZZZZZZZZZ", "  Last EXP file record"}};
  const Records compacted = full;
  full.insert(full.end() - 1, 29999 - full.size(), DEL);
  const std::vector<Case> cases = {
      {"0 to 1: the atomic data unreachable after the first atom type", fixture0, false, "", ""},
      {"1 to 2: histogram 2's background unreadable after histogram 1 was converted", expbytes(version1(BADBK2)), true,
       " *** ERROR - record \"HST  2BAKGD1\" of file FOO.EXP does not fit the layout", expbytes(version1(GOODBK2))},
      {"2 to 3: the phase flags unreadable after the backgrounds were converted",
       expbytes(version1(GOODBK2, "    1    x")), true, " *** ERROR - record \" EXPR NPHAS \" of file FOO.EXP",
       expbytes(version1(GOODBK2, GOODPHAS))},
      {"5 to 6: the phase flags unreadable after steps 3 to 5 wrote", expbytes(v3), true,
       " *** ERROR - record \" EXPR NPHAS \" of file FOO.EXP", expbytes(v3mended)},
      {"5 to 6: a write refused by the store's record limit", expbytes(full), true, " is full: 30000 records",
       expbytes(compacted)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mended = c.mended.empty() ? c.before : c.mended;
    const std::string want = convertedbytes(mended);
    ScratchDir dir("convstop");
    kvel::test::writefile("FOO.EXP", c.before);
    kvel::test::writefile("FOO.RAS", "");
    std::vector<std::string> env;
    if (c.kvel) env.push_back("kvel=" + kvel::test::sourcedir() + "/tests/fixtures/kvel");
    auto r = kvel::test::run(kvel::test::program("HKLPACK"), {"foo"}, "", env);
    EXPECT_EQ(r.out.find("converted"), std::string::npos) << r.out;
    if (c.kvel)
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    else
      EXPECT_EQ(r.err, "STOP ERROR - Environment variable KVEL is undefined statement executed\n");
    EXPECT_EQ(kvel::test::readfile("FOO.EXP"), c.before);
    EXPECT_FALSE(kvel::test::exists("FOO.NEW"));

    kvel::test::writefile("FOO.EXP", mended);
    r = kvel::test::run(kvel::test::program("HKLPACK"), {"foo"}, "",
                        {"kvel=" + kvel::test::sourcedir() + "/tests/fixtures/kvel"});
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(CONVERTED), std::string::npos) << r.out;
    EXPECT_EQ(kvel::test::readfile("FOO.EXP"), want);
    EXPECT_FALSE(kvel::test::exists("FOO.NEW"));
  }
  // What the mended conversions write: the atom types keep mass and radius,
  // histogram 1's background header its count, flags and damping.
  ScratchDir dir("convcheck");
  kvel::test::writefile("A.EXP", convertedbytes(fixture0));
  kvel::test::writefile("B.EXP", convertedbytes(expbytes(version1(GOODBK2))));
  EXPECT_EQ(kvel::test::live("A.EXP")[" EXPR ATYP 1"], "FE+3        55.84700        1.26");
  EXPECT_EQ(kvel::test::live("B.EXP")["HST  1BAKGD "], "    1    7    Y    3    N");
}

// Phase flags in the older (15I3) layout of " EXPR NPHAS ": phases 1 and 3 in use get the
// extinction records (step 2 to 3) and the preferred orientation records (step 5 to 6).
TEST(Conversion, OlderLayoutPhaseFlags) {
  ScratchDir dir("convflags");
  kvel::test::writeexp("FOO.EXP", {{"     VERSION", "    2"},
                                   {"      DESCR ", "  Old flags"},
                                   {" EXPR  NHST ", "    1"},
                                   {" EXPR  HTYP1", "  PXC "},
                                   {" EXPR NPHAS ", "  1  0  1"},
                                   {"HST  1EXTPOW", "  0.00500    Y    1"},
                                   {"HAP3 1SCALE1", "        2.00000    N    0"},
                                   {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
  kvel::test::writefile("FOO.RAS", "");
  auto r = kvel::test::run(kvel::test::program("HKLPACK"), {"foo"}, "");
  EXPECT_NE(r.out.find(CONVERTED), std::string::npos) << r.out;
  auto recs = kvel::test::live("FOO.EXP");
  std::vector<std::string> hap;
  for (const auto& [k, t] : recs)
    if (k.compare(0, 3, "HAP") == 0) hap.push_back(k);
  EXPECT_EQ(hap, (std::vector<std::string>{"HAP1 1EXTPOW", "HAP1 1NAXIS ", "HAP1 1PREFO1", "HAP3 1EXTPOW",
                                           "HAP3 1NAXIS ", "HAP3 1PHSFR ", "HAP3 1PREFO1"}));
  EXPECT_EQ(recs["HAP3 1EXTPOW"], "  0.00500    Y    1");
  EXPECT_EQ(recs["HAP3 1PHSFR "], "        2.00000    N    0");
  EXPECT_EQ(recs[" EXPR NPHAS "], "  1  0  1");
}

namespace {

struct stat statof(const std::string& name) {
  struct stat st {};
  EXPECT_EQ(::stat(name.c_str(), &st), 0) << name;
  return st;
}

// The names in the current folder and its subfolders ("real/FOO.EXP"), sorted, each ended by LF.
std::string names() {
  std::vector<std::string> all;
  for (const auto& e : std::filesystem::recursive_directory_iterator("."))
    all.push_back(e.path().lexically_relative(".").string());
  std::sort(all.begin(), all.end());
  std::string s;
  for (const auto& n : all) s += n + "\n";
  return s;
}

std::string v5fixture() { return kvel::test::readfile(kvel::test::sourcedir() + "/tests/fixtures/exp/v5.EXP"); }

}  // namespace

// The conversion keeps the experiment where it lies, as it was apart from its records: a link
// is converted where it leads and stays a link; the permissions stay; a file of two names is
// refused and left as it was, and so is a file whose converted copy cannot be renamed over it,
// with the reason. No work copy is left behind anywhere.
TEST(Conversion, KeepsTheFileWhereItLies) {
  const std::string v5 = v5fixture();
  const std::string converted = convertedbytes(v5);
  struct Case {
    const char* name;
    std::function<void()> setup;  // makes FOO.EXP (FOO.RAS is made for every case)
    std::vector<std::string> env;
    int status;
    std::string message;        // in the transcript
    std::string file;           // where the experiment's bytes lie
    std::string bytes;          // what they are after the run
    mode_t mode;                // the permissions of FILE after the run
    std::string files;          // every name left in the folder
  };
  // The fault library, no file's reads faulted, every rename onto FOO.EXP failing.
  std::vector<std::string> renamefault = readfaultenv("-", 0);
  renamefault.push_back("KVEL_RENAMEFAULT_TO=FOO.EXP");
  const std::vector<Case> cases = {
      {"a link converted where it leads",
       [&] {
         std::filesystem::create_directory("real");
         writefile("real/FOO.EXP", v5);
         ::chmod("real/FOO.EXP", 0600);
         ASSERT_EQ(::symlink("real/FOO.EXP", "FOO.EXP"), 0);
       },
       {}, 0, CONVERTED, "real/FOO.EXP", converted, 0600, "FOO.EXP\nFOO.LST\nFOO.RAS\nreal\nreal/FOO.EXP\n"},
      {"a file only its owner may read stays so",
       [&] {
         writefile("FOO.EXP", v5);
         ::chmod("FOO.EXP", 0600);
       },
       {}, 0, CONVERTED, "FOO.EXP", converted, 0600, "FOO.EXP\nFOO.LST\nFOO.RAS\n"},
      {"a file of two names refused",
       [&] {
         writefile("FOO.EXP", v5);
         ::chmod("FOO.EXP", 0640);
         ASSERT_EQ(::link("FOO.EXP", "SHARED.EXP"), 0);
       },
       {}, 2,
       warning(5) +
           " *** ERROR - The experiment file FOO.EXP has 2 names (hard links), which a conversion would part: make "
           "a copy of it of its own (cp) and convert that; the experiment file is unchanged\n",
       "FOO.EXP", v5, 0640, "FOO.EXP\nFOO.RAS\nSHARED.EXP\n"},
      {"a rename that fails says why",
       [&] { writefile("FOO.EXP", v5); },
       renamefault, 2,
       " to FOO.EXP: No space left on device; the experiment file is unchanged\n",
       "FOO.EXP", v5, 0644, "FOO.EXP\nFOO.RAS\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("convkeep");
    ::umask(022);
    c.setup();
    writefile("FOO.RAS", "");
    std::vector<std::string> env = c.env;
    env.push_back("kvel=" + sourcedir() + "/tests/fixtures/kvel");
    auto r = kvel::test::run(program("HKLPACK"), {"foo"}, "", env);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_HAS(r.out, c.message);
    EXPECT_EQ(readfile(c.file), c.bytes);
    EXPECT_EQ(statof(c.file).st_mode & 07777, c.mode);
    EXPECT_EQ(names(), c.files);
    if (c.env == renamefault) {
      EXPECT_HAS(r.out, " *** ERROR - cannot rename the converted copy FOO.EXP.tmp-");
    }
    if (c.file != "FOO.EXP") {
      std::error_code ec;
      EXPECT_EQ(std::filesystem::read_symlink("FOO.EXP", ec).string(), "real/FOO.EXP") << "still the link";
    }
    if (c.status == 0) {
      EXPECT_EQ(statof("FOO.EXP").st_nlink, 1u);
    }
    // The file of two names is still one file.
    if (exists("SHARED.EXP")) {
      EXPECT_EQ(statof("FOO.EXP").st_ino, statof("SHARED.EXP").st_ino);
    }
  }
}

// The work copy is a file of the run's own: a user's files named as work copies once were
// (FOO.NEW, and one with a process number after it) are none of the conversion's.
TEST(Conversion, KeepsTheUsersOwnFilesBesideIt) {
  ScratchDir dir("convnew");
  writefile("FOO.EXP", v5fixture());
  writefile("FOO.RAS", "");
  writefile("FOO.NEW", "a user's own file\n");
  writefile("FOO.NEW.tmp-1", "another of the user's files\n");
  auto r = kvel::test::run(program("HKLPACK"), {"foo"}, "", {"kvel=" + sourcedir() + "/tests/fixtures/kvel"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HAS(r.out, CONVERTED);
  EXPECT_EQ(readfile("FOO.NEW"), "a user's own file\n");
  EXPECT_EQ(readfile("FOO.NEW.tmp-1"), "another of the user's files\n");
  EXPECT_EQ(names(), "FOO.EXP\nFOO.LST\nFOO.NEW\nFOO.NEW.tmp-1\nFOO.RAS\n");
}

// The converted file keeps its owner and group; a run that may not give the copy the owner
// of the file (a user converting another's file in a shared folder) leaves it unchanged and
// says that its owner must convert it.
TEST(Conversion, KeepsTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: no file of another owner can be made";
  const std::string v5 = v5fixture();
  {
    ScratchDir dir("convowner");
    writefile("FOO.EXP", v5);
    writefile("FOO.RAS", "");
    ASSERT_EQ(::chown("FOO.EXP", 65534, 65534), 0);
    auto r = kvel::test::run(program("HKLPACK"), {"foo"}, "", {"kvel=" + sourcedir() + "/tests/fixtures/kvel"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_HAS(r.out, CONVERTED);
    EXPECT_EQ(statof("FOO.EXP").st_uid, 65534u);
    EXPECT_EQ(statof("FOO.EXP").st_gid, 65534u);
    EXPECT_NE(readfile("FOO.EXP"), v5);
  }
  if (!permissionscount()) GTEST_SKIP() << whynopermissions();
  ScratchDir dir("convowner");
  ASSERT_EQ(::chmod(".", 0777), 0);
  writefile("FOO.EXP", v5);
  writefile("FOO.RAS", "");
  ASSERT_EQ(::chmod("FOO.EXP", 0666), 0);
  ASSERT_EQ(::chmod("FOO.RAS", 0666), 0);
  auto r = runrestricted(program("HKLPACK"), {"foo"}, "", {"kvel=" + sourcedir() + "/tests/fixtures/kvel"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_HAS(r.out,
             " *** ERROR - The experiment file FOO.EXP belongs to the user root, and its converted copy cannot be "
             "given that owner and its group (Operation not permitted): only its owner can convert it, by a run of "
             "this program on it; the experiment file is unchanged\n");
  EXPECT_EQ(readfile("FOO.EXP"), v5);
  EXPECT_EQ(statof("FOO.EXP").st_uid, 0u);
  EXPECT_EQ(tempfiles(), "");
}

}  // namespace kvel::test
