// A file system without hard links and without renames that never replace (as FAT, exFAT and
// shares without Unix extensions are), for the tests, loaded with LD_PRELOAD: link and linkat
// fail with EPERM, renameat2 with any flag with EINVAL, as such a file system answers. Every
// other call is the real one.
#include <dlfcn.h>

#include <cerrno>

extern "C" {

int link(const char*, const char*) {
  errno = EPERM;
  return -1;
}

int linkat(int, const char*, int, const char*, int) {
  errno = EPERM;
  return -1;
}

int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned flags) {
  if (flags != 0) {
    errno = EINVAL;
    return -1;
  }
  using fn = int (*)(int, const char*, int, const char*);
  static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "renameat"));
  return real(fromdir, from, todir, to);
}

}  // extern "C"
