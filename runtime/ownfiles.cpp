#include "runtime/ownfiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "runtime/fsys.hpp"

namespace kvel {
namespace {

// A slot is filled before it is marked used, and marked free before it is reused, so that a
// handler that interrupts either sees a whole name or none.
struct Slot {
  volatile std::sig_atomic_t used = 0;
  char name[PATH_MAX] = {};
};
Slot slots[OWNFILES];

constexpr int MAXSTEPS = 8;
EndStep steps[MAXSTEPS] = {};
volatile std::sig_atomic_t nsteps = 0;

bool same(const Slot& s, std::string_view name) {
  return s.used && std::strlen(s.name) == name.size() && name.compare(0, name.size(), s.name) == 0;
}

}  // namespace

void ownfile(std::string_view name) {
  if (name.empty() || name.size() >= PATH_MAX) return;
  for (Slot& s : slots)
    if (same(s, name)) return;
  for (Slot& s : slots)
    if (!s.used) {
      std::memcpy(s.name, name.data(), name.size());
      s.name[name.size()] = '\0';
      s.used = 1;
      return;
    }
}

void disown(std::string_view name) {
  for (Slot& s : slots)
    if (same(s, name)) s.used = 0;
}

void atrunend(EndStep step) {
  for (int i = 0; i < nsteps; ++i)
    if (steps[i] == step) return;
  if (nsteps < MAXSTEPS) {
    steps[nsteps] = step;
    nsteps = nsteps + 1;
  }
}

void removeown() {
  for (Slot& s : slots)
    if (s.used) {
      removename(s.name);
      s.used = 0;
    }
}

void runend(bool insignal) {
  for (int i = 0; i < nsteps; ++i) steps[i](insignal);
  removeown();
}

SignalsHeld::SignalsHeld() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, &old_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

namespace {

// Makes the new file NAME, open with FLAGS added, as makenew does.
int makeown(const std::string& name, mode_t mode, int flags) {
  SignalsHeld held;
  const int fd = openfile(name.c_str(), O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | flags, mode);
  if (fd >= 0) ownfile(name);
  return fd;
}

}  // namespace

int makenew(const std::string& name, mode_t mode) { return makeown(name, mode, O_WRONLY); }

int makenewrw(const std::string& name, mode_t mode) { return makeown(name, mode, O_RDWR); }

int putnew(const std::string& temp, const std::string& name) {
  SignalsHeld held;
  int rc = renamenew(temp.c_str(), name.c_str());
  if (rc != 0 && nosuchcall(rc)) {
    rc = linkname(temp.c_str(), name.c_str());
    if (rc != 0 && nosuchcall(rc)) {
      struct stat st;
      rc = statname(name.c_str(), st);
      if (rc == 0) {
        rc = EEXIST;
      } else if (rc == ENOENT) {
        rc = renameto(temp.c_str(), name.c_str());
      }
    }
  }
  // After a second name or a rename TEMP is gone or only a name; on a failure it is the
  // run's to remove.
  removename(temp.c_str());
  disown(temp);
  return rc;
}

int keepfile(const std::string& from, const std::string& name, mode_t mode, std::uint64_t seed, long long wantsize,
             std::uint64_t wantsum, std::string& way) {
  way = name;
  int rc = linkname(from.c_str(), name.c_str());
  if (rc == 0 || !nosuchcall(rc)) return rc;
  const std::string temp = tempname(name);
  way = temp;
  std::uint64_t sum = 0;
  long long size = -1;
  {
    SignalsHeld held;
    rc = copyfile(from.c_str(), temp.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW, mode, seed, &sum, &size);
    if (rc != EEXIST) ownfile(temp);
  }
  // The file cannot change under the run's lock: a copy of other bytes is not taken.
  if (rc == 0 && (size != wantsize || sum != wantsum)) rc = EIO;
  if (rc != 0) {
    // A name in the way is no file of this run's: only a copy the run made is removed.
    if (rc != EEXIST) removename(temp.c_str());
    disown(temp);
    return rc;
  }
  way = name;
  return putnew(temp, name);
}

namespace {

// The time the system last started (0 when it cannot be told).
std::time_t boottime() {
  std::FILE* f = openstream("/proc/stat", "re");
  if (!f) return 0;
  char line[256];
  long long t = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "btime %lld", &t) == 1) break;
  std::fclose(f);
  return static_cast<std::time_t>(t);
}

// Whether the file PATH holds the bytes of the file NAME (both readable, the same size and
// bytes): a second name of it, or a whole copy, which loses nothing when removed.
bool repeats(const std::string& path, const std::string& name) {
  std::uint64_t a = 0, b = 0;
  long long na = -1, nb = -2;
  return filesum(path.c_str(), O_NOFOLLOW, 1, a, na) == 0 && filesum(name.c_str(), 0, 1, b, nb) == 0 && na == nb &&
         a == b;
}

// The files NAME.tmp-<number> that are an earlier run's, and their numbers: regular files of
// this user, or, for root, of NAME's owner (a work copy root made for another user's file is
// given that owner); with one name, or a second name of NAME itself (a rename cut short
// between its link and its unlink), told by its bytes.
struct Leftover {
  std::string path;
  long long number;
  std::time_t mtime;
};
std::vector<Leftover> leftovers(std::string_view name) {
  const std::string full(name);
  const std::size_t slash = full.rfind('/');
  const std::string dir = folderof(full);
  const std::string lead = slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
  const std::string prefix = (slash == std::string::npos ? full : full.substr(slash + 1)) + std::string(TEMPMARK);
  struct stat of;
  const bool owned = statfile(full.c_str(), of) == 0;
  std::vector<Leftover> found;
  // A folder that cannot be read shows no leftovers.
  std::vector<std::string> names;
  foldernames(dir.c_str(), names);
  for (const std::string& n : names) {
    if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = n.substr(prefix.size());
    if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st;
    const std::string path = lead + n;
    if (statname(path.c_str(), st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_uid != ::geteuid() && !(::geteuid() == 0 && owned && st.st_uid == of.st_uid)) continue;
    if (st.st_nlink != 1 && !repeats(path, full)) continue;
    found.push_back({path, std::stoll(digits), st.st_mtime});
  }
  return found;
}

}  // namespace

void removeleftovers(std::string_view name) {
  for (const Leftover& l : leftovers(name)) removename(l.path.c_str());
}

void removegone(std::string_view name) {
  const std::vector<Leftover> found = leftovers(name);
  if (found.empty()) return;
  const std::time_t boot = boottime();
  for (const Leftover& l : found) {
    const bool gone = l.number == ::getpid() || l.number <= 0 || l.number > INT_MAX ||
                      (::kill(static_cast<pid_t>(l.number), 0) != 0 && errno == ESRCH) || (boot > 0 && l.mtime < boot);
    if (gone) removename(l.path.c_str());
  }
}

}  // namespace kvel
