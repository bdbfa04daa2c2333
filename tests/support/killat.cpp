// A kill at a chosen file call for the tests, loaded with LD_PRELOAD: the process kills itself
// with SIGKILL just before (KVEL_KILLAT_WHEN=before, the default) or just after (after) its
// KVEL_KILLAT_N-th call of KVEL_KILLAT_CALL (rename, renameat2, link, linkat, unlink or pwrite; pwrite:FILE or
// write:FILE for the writes to the file named FILE alone), as a crash at that
// moment would leave its files. KVEL_KILLAT_COUNT names a file that gets the number of such
// calls the process made, written at each one (to learn how many there are).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int calls = 0;

void count() {
  const char* file = std::getenv("KVEL_KILLAT_COUNT");
  if (!file || !*file) return;
  using openfn = int (*)(const char*, int, ...);
  static openfn real = reinterpret_cast<openfn>(dlsym(RTLD_NEXT, "open"));
  const int fd = real(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char b[16];
  const int n = std::snprintf(b, sizeof b, "%d\n", calls);
  if (::write(fd, b, n) < 0) {}
  ::close(fd);
}

// Whether the call of NAME on the descriptor FD (-1: a call on names) is one that counts:
// KVEL_KILLAT_CALL is NAME, or NAME:FILE for the calls on a descriptor of a file named FILE.
bool counts(const char* name, int fd) {
  const char* want = std::getenv("KVEL_KILLAT_CALL");
  if (!want) return false;
  const std::size_t n = std::strlen(name);
  if (std::strncmp(want, name, n) != 0) return false;
  if (want[n] == '\0') return true;
  if (want[n] != ':' || fd < 0) return false;
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t len = ::readlink(link, path, sizeof path - 1);
  if (len <= 0) return false;
  path[len] = '\0';
  const char* file = want + n + 1;
  const std::size_t fl = std::strlen(file), pl = static_cast<std::size_t>(len);
  return pl > fl && path[pl - fl - 1] == '/' && std::strcmp(path + pl - fl, file) == 0;
}

// Whether this call of NAME (on FD) is the one to die at, and when: -1 before, 1 after, 0 not.
int at(const char* name, int fd = -1) {
  if (!counts(name, fd)) return 0;
  ++calls;
  count();
  const char* n = std::getenv("KVEL_KILLAT_N");
  if (!n || std::atoi(n) != calls) return 0;
  const char* when = std::getenv("KVEL_KILLAT_WHEN");
  return when && std::strcmp(when, "after") == 0 ? 1 : -1;
}

template <typename Fn, typename... Args>
int call(const char* name, Args... args) {
  static_assert(sizeof...(Args) > 0);
  const int when = at(name);
  if (when < 0) ::kill(::getpid(), SIGKILL);
  Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
  const int rc = real(args...);
  if (when > 0) ::kill(::getpid(), SIGKILL);
  return rc;
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) { return call<int (*)(const char*, const char*)>("rename", from, to); }
int link(const char* from, const char* to) { return call<int (*)(const char*, const char*)>("link", from, to); }
int unlink(const char* name) { return call<int (*)(const char*)>("unlink", name); }
int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned flags) {
  return call<int (*)(int, const char*, int, const char*, unsigned)>("renameat2", fromdir, from, todir, to, flags);
}
int linkat(int fromdir, const char* from, int todir, const char* to, int flags) {
  return call<int (*)(int, const char*, int, const char*, int)>("linkat", fromdir, from, todir, to, flags);
}
// Writes in place: the records of the units and the commit's copy-back into the experiment file.
ssize_t pwrite(int fd, const void* p, size_t n, off_t off) {
  const int when = at("pwrite", fd);
  if (when < 0) ::kill(::getpid(), SIGKILL);
  using fn = ssize_t (*)(int, const void*, size_t, off_t);
  static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "pwrite"));
  const ssize_t rc = real(fd, p, n, off);
  if (when > 0) ::kill(::getpid(), SIGKILL);
  return rc;
}

}  // extern "C"

// Writes at a descriptor's offset (the step's record lines, among others): counted only as
// write:FILE, for the calls on one file.
extern "C" ssize_t write(int fd, const void* p, size_t n) {
  using fn = ssize_t (*)(int, const void*, size_t);
  static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "write"));
  const char* want = std::getenv("KVEL_KILLAT_CALL");
  if (!want || std::strncmp(want, "write:", 6) != 0) return real(fd, p, n);
  const int when = at("write", fd);
  if (when < 0) ::kill(::getpid(), SIGKILL);
  const ssize_t rc = real(fd, p, n);
  if (when > 0) ::kill(::getpid(), SIGKILL);
  return rc;
}
