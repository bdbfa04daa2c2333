/*
 * Checks the environment helpers: environment variables read into fixed-width fields, the version
 * string, the fixed date forms, and the load date taken from the program file named in the
 * arguments.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/environment.hpp"
#include "tests/support/support.hpp"

using namespace kvel;

TEST(Environment, KvgetenvReturnsDeclaredLengthOrZero) {
  setenv("KVELTESTVAR", "45", 1);
  std::string v(10, '?');
  // Only the name before the first blank is looked up. The return is the field's declared length,
  // 10, and the value is blank-padded.
  EXPECT_EQ(kvgetenv("KVELTESTVAR trailing", v), 10);
  EXPECT_EQ(v, "45        ");
  setenv("KVELTESTVAR", "   ", 1);
  // An all-blank value counts as unset and returns 0.
  EXPECT_EQ(kvgetenv("KVELTESTVAR", v), 0);
  unsetenv("KVELTESTVAR");
  EXPECT_EQ(kvgetenv("KVELTESTVAR", v), 0);
  EXPECT_EQ(v, std::string(10, ' '));
}

TEST(Environment, Version) {
  std::string v(8, '?');
  prgvrsn(v);
  EXPECT_EQ(v, "MacOSX  ");
}

TEST(Environment, DatesHaveFixedForms) {
  // The time zone is pinned to UTC so dateform's output does not depend on the host.
  setenv("TZ", "UTC", 1);
  tzset();
  // 7 March 2026 09:05:03 UTC
  EXPECT_EQ(dateform(1772874303LL), "Sat Mar  7 09:05:03 2026");
  std::string d(20, '?');
  kvdate(d);
  EXPECT_EQ(d.size(), 20u);
  EXPECT_EQ(d[3], ' ');
  EXPECT_EQ(d[6], ' ');
  kvel::test::ScratchDir dir("date");
  setargs(std::vector<std::string>{"no-such-program-here"});
  std::string ld(24, '?');
  // The program named in the arguments does not exist, so the load date is all blanks and no file
  // gets created.
  loadate(ld);
  EXPECT_EQ(ld, std::string(24, ' '));
  EXPECT_FALSE(kvel::test::exists("no-such-program-here"));
  kvel::test::writefile("prog", "x");
  setargs(std::vector<std::string>{"prog"});
  loadate(ld);
  EXPECT_NE(ld, std::string(24, ' '));
}
