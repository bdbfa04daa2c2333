// The phase copy's contract with the phase editor, run in process: the editor's flags, count of
// phases and current phase follow a copy and stay as they were after a refusal, and the other
// file leaves the record store either way.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "editors/phasecopy.hpp"
#include "runtime/units.hpp"
#include "store/isamstate.hpp"
#include "tests/support/cad4gen.hpp"
#include "tests/support/support.hpp"

namespace kvel {
namespace {

constexpr int kUnit = 41;

void writeexperiments() {
  test::writeexp("TEST.EXP", {{"     VERSION", "    6"},
                              {"      DESCR ", "  Copy contract"},
                              {" EXPR NPHAS ", "    0    1    0    0    0    0    0    0    0"},
                              {"CRS2    PNAM", "  second"},
                              {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
  test::writeexp("OTHER.EXP", {{"     VERSION", "    6"},
                               {"      DESCR ", "  Source"},
                               {" EXPR NPHAS ", "    0    0    3    0    0    0    0    0    0"},
                               {"CRS3    PNAM", "  magnetic only"},
                               {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
}

struct Editor {
  std::array<int, MAXPHS> nphas{0, 1, 0, 0, 0, 0, 0, 0, 0};
  int mphas = 1;
  int iphas = 2;
};

void copy(Editor& ed, const std::string& answers) {
  test::StdinAnswers in(answers);
  ::testing::internal::CaptureStdout();
  phascopy(kUnit, ed.nphas, ed.mphas, ed.iphas, 0);
  flushall();
  ::testing::internal::GetCapturedStdout();
}

bool storeholdsonlytheexperiment() {
  int held = 0;
  for (int s = 0; s < ISAMSLOTS; ++s)
    if (ISAM.ISAMUNIT[s] != 0) ++held;
  return held == 1 && checkisam(kUnit);
}

TEST(PhaseCopyContract, EditorStateFollowsACopyAndNotARefusal) {
  setenv("kvel", (test::sourcedir() + "/tests/fixtures/kvel").c_str(), 1);
  test::ScratchDir dir("copystate");
  writeexperiments();
  ASSERT_EQ(openunit(kUnit, {.file = "TEST.EXP", .status = "OLD", .access = Access::Direct, .form = Form::Formatted, .recl = 82}), 0);
  std::string text(68, ' ');
  ASSERT_EQ(readexp(kUnit, "      DESCR ", text), 0);

  Editor ed;
  copy(ed, "OTHER.EXP\n1\n");
  EXPECT_EQ(ed.nphas, (std::array<int, MAXPHS>{0, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ed.mphas, 1);
  EXPECT_EQ(ed.iphas, 2);
  EXPECT_TRUE(storeholdsonlytheexperiment());

  // The free slot 1 takes the copy, with the other file's flag.
  copy(ed, "OTHER.EXP\n3\n");
  EXPECT_EQ(ed.nphas, (std::array<int, MAXPHS>{3, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ed.mphas, 2);
  EXPECT_EQ(ed.iphas, 1);
  EXPECT_TRUE(storeholdsonlytheexperiment());
  ASSERT_EQ(readexp(kUnit, "CRS1    PNAM", text), 0);
  EXPECT_EQ(text.substr(0, 15), "  magnetic only");
  closeisam(kUnit, "KEEP");
}

}  // namespace
}  // namespace kvel
