// A read fault for the tests, loaded with LD_PRELOAD: every read of the file named
// KVEL_READFAULT_FILE (the part of its path after the last slash; a name ending in "*" stands
// for every name that begins with what is before the "*") fails with EIO from byte
// KVEL_READFAULT_AT on; the bytes before it are read as usual. Reads through stdio (fread,
// getc) and through read() are each caught, since stdio reads a file by an internal call that
// a preloaded library cannot replace.
// With KVEL_RENAMEFAULT_TO set, every rename onto a file of that name (the part after the
// last slash) fails with ENOSPC, as in a folder that has no room left for the new entry.
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* faultfile() {
  const char* f = std::getenv("KVEL_READFAULT_FILE");
  return f && *f ? f : nullptr;
}

long long faultat() {
  const char* a = std::getenv("KVEL_READFAULT_AT");
  return a ? std::atoll(a) : 0;
}

// Whether descriptor FD holds the faulty file.
bool faulty(int fd) {
  const char* want = faultfile();
  if (!want || fd < 0) return false;
  char link[64], path[PATH_MAX + 1];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, PATH_MAX);
  if (n <= 0) return false;
  path[n] = '\0';
  const char* base = std::strrchr(path, '/');
  base = base ? base + 1 : path;
  const std::size_t len = std::strlen(want);
  if (len > 0 && want[len - 1] == '*') return std::strncmp(base, want, len - 1) == 0;
  return std::strcmp(base, want) == 0;
}

using freadfn = size_t (*)(void*, size_t, size_t, FILE*);
using readfn = ssize_t (*)(int, void*, size_t);
using getcfn = int (*)(FILE*);
using renamefn = int (*)(const char*, const char*);

void fail(FILE* fp) {
  errno = EIO;
  fp->_flags |= _IO_ERR_SEEN;
}

int faultgetc(FILE* fp, const char* name) {
  getcfn real = reinterpret_cast<getcfn>(dlsym(RTLD_NEXT, name));
  if (faulty(fileno(fp)) && ftello(fp) >= faultat()) {
    fail(fp);
    return EOF;
  }
  return real(fp);
}

}  // namespace

extern "C" {

size_t fread(void* buf, size_t size, size_t n, FILE* fp) {
  static freadfn real = reinterpret_cast<freadfn>(dlsym(RTLD_NEXT, "fread"));
  if (size == 0 || n == 0 || !faulty(fileno(fp))) return real(buf, size, n, fp);
  const long long pos = ftello(fp);
  const long long at = faultat();
  if (pos >= at) {
    fail(fp);
    return 0;
  }
  const long long room = at - pos;
  if (static_cast<long long>(size * n) > room) n = static_cast<size_t>(room / static_cast<long long>(size));
  if (n == 0) {
    fail(fp);
    return 0;
  }
  return real(buf, size, n, fp);
}

int getc(FILE* fp) { return faultgetc(fp, "getc"); }
int fgetc(FILE* fp) { return faultgetc(fp, "fgetc"); }

ssize_t read(int fd, void* buf, size_t n) {
  static readfn real = reinterpret_cast<readfn>(dlsym(RTLD_NEXT, "read"));
  if (!faulty(fd)) return real(fd, buf, n);
  const off_t pos = lseek(fd, 0, SEEK_CUR);
  const long long at = faultat();
  if (pos >= 0 && pos >= at) {
    errno = EIO;
    return -1;
  }
  if (pos >= 0 && static_cast<long long>(n) > at - pos) n = static_cast<size_t>(at - pos);
  return real(fd, buf, n);
}

int rename(const char* from, const char* to) {
  static renamefn real = reinterpret_cast<renamefn>(dlsym(RTLD_NEXT, "rename"));
  const char* want = std::getenv("KVEL_RENAMEFAULT_TO");
  if (want && *want && to) {
    const char* base = std::strrchr(to, '/');
    if (std::strcmp(base ? base + 1 : to, want) == 0) {
      errno = ENOSPC;
      return -1;
    }
  }
  return real(from, to);
}

}  // extern "C"
