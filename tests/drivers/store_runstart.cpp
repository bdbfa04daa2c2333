// Test driver of the run start: runs strtrn for the program name, mode and listing option in
// the environment (KVEL_RUN_PNAM, KVEL_RUN_MODE, KVEL_RUN_LIST; defaults "DIFCON", "NEW",
// "LIST"), the experiment name coming from argument 1 or the prompt as in a real run, then
// prints what it returned and writes one line into the listing when that is a file.
#include <cstdlib>
#include <string>

#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/units.hpp"
#include "store/run.hpp"
#include "store/runstate.hpp"

namespace {

std::string env(const char* name, const char* deflt) {
  const char* v = std::getenv(name);
  return v ? v : deflt;
}

void body() {
  const std::string pnam = env("KVEL_RUN_PNAM", "DIFCON");
  const std::string mode = env("KVEL_RUN_MODE", "NEW");
  const std::string list = env("KVEL_RUN_LIST", "LIST");
  int iuexp = 0, ilist = 0, iterm = 0;
  kvel::strtrn(pnam, mode, list, iuexp, ilist, iterm);
  const auto& R = kvel::RUNEXP;
  kvel::fmtwrite(6, "(A,I3,A,I3,A,I3,A,I1)", "IUEXP=", iuexp, " ILIST=", ilist, " ITERM=", iterm, " LSCOD=", R.LSCOD);
  kvel::fmtwrite(6, "(A)", "EXPFILE=" + kvel::unitfile(iuexp) + " LISTFILE=" + kvel::unitfile(ilist));
  if (ilist != iterm) kvel::fmtwrite(ilist, "(A)", " listing line");
}

}  // namespace

int main(int c, char** v) { return kvel::runprogram(c, v, body); }
