// The installed tree: `cmake --install` of this build into a scratch prefix gives bin/DIFCON,
// bin/HKLPACK and data/ with the atomic data; started through PATH by their bare names with
// kvel set to the prefix, the programs date their banner from their own file and the
// composition editor reads its atom types from the installed data.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "store/environment.hpp"
#include "tests/support/cad4gen.hpp"
#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

std::string parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string loaddate(const std::string& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return "(" + file + " is missing)";
  return dateform(static_cast<long long>(st.st_mtime));
}

TEST(InstalledTree, RunsThroughPathWithItsOwnAtomicData) {
  ScratchDir dir("install");
  const std::string prefix = dir.file("P");
  const std::string build = parent(parent(program("DIFCON")));
  RunResult in = run(KVEL_CMAKE_COMMAND, {"--install", build, "--prefix", prefix}, "", {}, 120);
  ASSERT_EQ(in.status, 0) << in.out << in.err;
  for (const char* f : {"bin/DIFCON", "bin/HKLPACK", "data/atmdata.dat", "data/README.md"})
    EXPECT_TRUE(exists(prefix + "/" + f)) << f;
  EXPECT_TRUE(readfile(prefix + "/data/atmdata.dat") == readfile(sourcedir() + "/data/atmdata.dat"));

  // The shell finds HKLPACK on PATH and passes the bare name as argument 0.
  const std::string path = "PATH=" + prefix + "/bin:/usr/bin:/bin";
  writefile("HKLDEMO.EXP", example("HKLDEMO.EXP"));
  writefile("HKLDEMO.RAS", example("HKLDEMO.RAS"));
  RunResult h = run("/bin/sh", {"-c", "exec HKLPACK HKLDEMO"}, "", {path});
  EXPECT_EQ(h.status, 0) << h.out << h.err;
  EXPECT_HAS(h.out, "Distributed on " + loaddate(prefix + "/bin/HKLPACK") + " ");

  // A new experiment through DIFCON: the composition editor's atom type comes from P/data.
  writefile("inst82.prm", readfile(sourcedir() + "/tests/fixtures/inst/inst82.prm"));
  Cad4Options opt;
  opt.ndata = 20;
  writecad4("DATA.DAT", cad4gen(opt));
  RunResult d = run("/bin/sh", {"-c", "exec DIFCON TEST"},
                    "y\nComposition\ninst82.prm\nDATA.DAT\nY\nI\nfirst\nP 1\n5 6 7 90 90 90\nF\nC\nFE\n4\n\nX\nX\n/\n\n\n\n\n",
                    {path, "kvel=" + prefix, "TMPDIR=" + dir.path()});
  EXPECT_EQ(d.status, 0) << d.out << d.err;
  EXPECT_HASNOT(d.out, "ERROR");
  EXPECT_HAS(d.out, " Unit cell contents for phase 1:\n FE          4.00\n");
  EXPECT_HAS(readfile("TEST.LST"), "Distributed on " + loaddate(prefix + "/bin/DIFCON") + " ");
}

}  // namespace
}  // namespace kvel::test
