// Answers with CR LF line ends: the example's DIFCON run answered from a CR LF copy of its
// answer file makes the same experiment and reflection files as the LF run.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

struct ExampleRun {
  RunResult r;
  std::map<std::string, std::string> exp;
  std::map<std::string, std::string> files;
};

ExampleRun example(const std::string& tag, bool crlf) {
  ScratchDir dir(tag);
  copyexamples();
  std::string answers = readfile("CAD4DEMO.ANS");
  if (crlf) {
    std::string s;
    for (char c : answers) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
    answers = s;
  }
  ExampleRun e;
  e.r = run(program("DIFCON"), {"CAD4DEMO"}, answers, {"kvel=" + sourcedir(), "TMPDIR=" + dir.path()});
  e.exp = live("CAD4DEMO.EXP", false);
  // The version and history records hold the time of the run.
  for (auto it = e.exp.begin(); it != e.exp.end();)
    it = it->first == "     VERSION" || it->first.compare(0, 9, "    HSTRY") == 0 ? e.exp.erase(it) : std::next(it);
  for (const char* f : {"CAD4DEMO.S01", "CAD4DEMO.S02", "CAD4DEMO.S03", "CAD4DEMO.M01"})
    if (exists(f)) e.files[f] = readfile(f);
  return e;
}

TEST(LineEnds, ExampleAnsweredWithCrLfMakesTheSameExperiment) {
  const ExampleRun lf = example("lelf", false);
  ASSERT_EQ(lf.r.status, 0) << lf.r.out;
  const ExampleRun crlf = example("lecrlf", true);
  EXPECT_EQ(crlf.r.status, 0) << crlf.r.out;
  EXPECT_EQ(crlf.r.err, lf.r.err);
  EXPECT_HASNOT(crlf.r.out, "Illegal option");
  EXPECT_HASNOT(crlf.r.out, "\r");
  EXPECT_EQ(crlf.exp, lf.exp);
  EXPECT_FALSE(lf.files.empty());
  EXPECT_EQ(crlf.files, lf.files);
}

}  // namespace
}  // namespace kvel::test
