// A kill at a chosen file call for the tests, loaded with LD_PRELOAD: the process kills itself
// with SIGKILL just before (KVEL_KILLAT_WHEN=before, the default) or just after (after) its
// KVEL_KILLAT_N-th call of KVEL_KILLAT_CALL (rename, renameat2, link, linkat or unlink), as a crash at that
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

// Whether this call of NAME is the one to die at, and when: -1 before, 1 after, 0 not.
int at(const char* name) {
  const char* want = std::getenv("KVEL_KILLAT_CALL");
  if (!want || std::strcmp(want, name) != 0) return 0;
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

}  // extern "C"
