#include "fuzz/harness.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "runtime/units.hpp"
#include "store/answers.hpp"
#include "store/isamstate.hpp"
#include "store/listing.hpp"
#include "store/reflections.hpp"
#include "store/runstate.hpp"

namespace kvel::fuzz {
namespace {

std::string scratch;

void cleanup() {
  std::error_code ec;
  if (!scratch.empty()) {
    ::chdir("/");
    std::filesystem::remove_all(scratch, ec);
  }
}

}  // namespace

void put(const std::string& name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + name);
}

void answers(std::string_view text) {
  put("answers.txt", text);
  if (!std::freopen("answers.txt", "r", stdin)) throw std::runtime_error("cannot read answers.txt");
  RTERMDAT = RTERMDATBlock{};
}

void reset() {
  closeall();
  // A run's locks end with its process. A conversion replaces the experiment file, whose
  // old lock then holds a descriptor that no name finds: kept from one input to the next,
  // they would use up the process's descriptors.
  unlockall();
  for (int s = 0; s < ISAMSLOTS; ++s) {
    ISAM.ISAMUNIT[s] = 0;
    ISAM.ISAMNREC[s] = 0;
  }
  RTERMDAT = RTERMDATBlock{};
  REFS_FILE_OPEN = REFS_FILE_OPENBlock{};
  refsinit();
  RUNEXP = RUNEXPBlock{};
  HEADI.IPAGNO.fill(0);
  HEADI.NLINPG.fill(0);
  HEADI.LENPG = 0;
  HEADS = HEADSBlock{};
}

}  // namespace kvel::fuzz

// Once per process: a scratch folder as the current directory (scratch copies go there too)
// and standard output to /dev/null, since every reader reports on the terminal.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using kvel::fuzz::scratch;
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/kvelfuzzXXXXXX";
  if (!::mkdtemp(tmpl.data()) || ::chdir(tmpl.c_str()) != 0) {
    std::perror("kvel fuzz: scratch folder");
    std::abort();
  }
  scratch = tmpl;
  ::setenv("TMPDIR", tmpl.c_str(), 1);
  std::atexit(kvel::fuzz::cleanup);
  // KVEL_FUZZ_SHOW=1 keeps the transcript, to see what an input does.
  const char* show = std::getenv("KVEL_FUZZ_SHOW");
  if (!(show && *show == '1') && !std::freopen("/dev/null", "w", stdout)) std::abort();
  kvel::setargs({"KVELFUZZ"});
  return 0;
}
