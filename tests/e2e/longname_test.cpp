// File names at the questions whose answers are kept in 66 characters (the instrument parameter
// file, whose name goes into "INST<ii>  IFIL", and the CAD-4 data file): a name that fits is
// taken whole; a longer one is refused with the limit and the name as typed, nothing is kept
// cut, and the question is asked again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

// A relative file name of exactly N characters (N >= 10) below the current folder, made as a
// copy of the file FROM: folders of "d" fill it up.
std::string longname(std::size_t n, const std::string& from) {
  std::string dirs;
  while (n - dirs.size() > 60) dirs += std::string(50, 'd') + "/";
  const std::string name = dirs + std::string(n - dirs.size() - 4, 'f') + ".dat";
  if (!dirs.empty()) std::filesystem::create_directories(dirs);
  writefile(name, readfile(from));
  EXPECT_EQ(name.size(), n);
  return name;
}

std::string toolong(const std::string& name) {
  return " *** The file name " + name + " is longer than 66 characters - try again\n";
}

const std::size_t kLengths[] = {66, 67, 200};

// A new experiment's instrument set from a file named by N characters.
TEST(LongNames, InstrumentParameterFile) {
  for (std::size_t n : kLengths) {
    SCOPED_TRACE(n);
    ScratchDir dir("longinst");
    const std::string name = longname(n, sourcedir() + "/tests/fixtures/inst/inst82.prm");
    writefile("inst.prm", readfile(name));
    writeexp("TEST.EXP", {{"     VERSION", "    6"}, {"      DESCR ", "  Long names"}, {"ZZZZZZZZZZZZ", "  Last"}});
    RunResult r = run(program("drv_store_inst"), {"kvginst", "TEST.EXP", "LOCATE"}, name + "\ninst.prm\n");
    EXPECT_EQ(r.status, 0) << r.out;
    const auto recs = live("TEST.EXP");
    if (n <= 66) {
      EXPECT_HASNOT(r.out, "longer than");
      EXPECT_EQ(recs.at("INST 1  IFIL"), "  " + name);
    } else {
      EXPECT_EQ(count(r.out, toolong(name)), 1u) << r.out;
      EXPECT_HASNOT(r.out, "not found");
      EXPECT_EQ(recs.at("INST 1  IFIL"), "  inst.prm");
    }
    EXPECT_HAS(r.out, "INST=1");
  }
}

// The CAD-4 file of a new experiment named by N characters; the histogram's "  HFIL" record
// keeps the name opened.
TEST(LongNames, Cad4File) {
  for (std::size_t n : kLengths) {
    SCOPED_TRACE(n);
    ScratchDir dir("longcad4");
    copyexamples();
    const std::string name = longname(n, "CAD4DEMO.DAT");
    const auto lines = splitlines(example("CAD4DEMO.ANS"));
    std::string answers = lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + name + "\n";
    if (n > 66) answers += "CAD4DEMO.DAT\n";
    for (std::size_t i = 4; i < lines.size(); ++i) answers += lines[i] + "\n";
    RunResult r = run(program("DIFCON"), {"CAD4DEMO"}, answers,
                      {"DISPLAY=", "kvel=" + sourcedir() + "/tests/fixtures/kvel", "TMPDIR=" + dir.path()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, DIFCONOK) << r.out;
    EXPECT_HASNOT(r.out, "does not exist");
    if (n <= 66) {
      EXPECT_HASNOT(r.out, "longer than");
      EXPECT_EQ(live("CAD4DEMO.EXP").at("HST  1  HFIL"), "  " + name);
    } else {
      EXPECT_EQ(count(r.out, toolong(name)), 1u) << r.out;
      EXPECT_EQ(count(r.out, " Enter single crystal data file name (<?>,$,QUIT)\n"), 2u);
      EXPECT_EQ(live("CAD4DEMO.EXP").at("HST  1  HFIL"), "  CAD4DEMO.DAT");
    }
  }
}

}  // namespace
}  // namespace kvel::test
