#include "runtime/fsys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/ownfiles.hpp"

namespace kvel {

namespace {

constexpr std::uint64_t K1 = 0x9fb21c651e98df25ull, K2 = 0xc2b2ae3d27d4eb4full;

std::uint64_t rotl(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

std::uint64_t mix(std::uint64_t h, std::uint64_t w) { return rotl(h ^ (w * K1), 29) * K2; }

std::uint64_t word(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Reads FD to its end in blocks of BUF, each handed to EACH (signal-safe): 0, the error number
// of the read, or what EACH returned other than 0.
template <typename Each>
int eachblock(int fd, char (&buf)[1 << 16], Each&& each) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (int rc = each(static_cast<std::size_t>(n)); rc != 0) return rc;
  }
}

}  // namespace

std::string tempname(std::string_view name) {
  return std::string(name) + std::string(TEMPMARK) + std::to_string(::getpid());
}

std::string folderof(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(name.substr(0, slash));
}

int syncfolder(const char* dir) {
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = syncfile(fd);
  ::close(fd);
  return rc;
}

int syncfile(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno; }

int writeall(int fd, const void* p, std::size_t n) {
  const char* c = static_cast<const char*>(p);
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = ::write(fd, c + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : EIO;
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

int readall(const std::string& name, std::string& text, std::size_t limit) {
  text.clear();
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  char buf[1 << 14];
  int rc = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) rc = errno;
    if (n <= 0) break;
    if (text.size() + static_cast<std::size_t>(n) > limit) {
      rc = EFBIG;
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (rc != 0) text.clear();
  return rc;
}

void Checksum::add(const void* p, std::size_t n) {
  const unsigned char* c = static_cast<const unsigned char*>(p);
  count_ += n;
  // The tail holds fewer than eight bytes between calls: NTAIL_ is kept within 0..7.
  while (ntail_ > 0 && n > 0) {
    tail_[ntail_ & 7u] = *c++;
    ntail_ = (ntail_ + 1) & 7u;
    --n;
    if (ntail_ == 0) h_ = mix(h_, word(tail_));
  }
  for (; n >= 8; n -= 8, c += 8) h_ = mix(h_, word(c));
  for (; n > 0; --n) tail_[ntail_++ & 7u] = *c++;
}

std::uint64_t Checksum::value() const {
  std::uint64_t h = h_;
  if (ntail_ > 0) {
    unsigned char last[8] = {};
    std::memcpy(last, tail_, ntail_);
    h = mix(h, word(last));
  }
  h ^= count_;
  h ^= h >> 33;
  h *= K1;
  h ^= h >> 29;
  h *= K2;
  return h ^ (h >> 32);
}

std::string hex16(std::uint64_t v) {
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
  return b;
}

int filesum(const char* name, int flags, std::uint64_t seed, std::uint64_t& sum, long long& size) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return errno;
  static char buf[1 << 16];
  Checksum c(seed);
  const int rc = eachblock(fd, buf, [&](std::size_t n) {
    c.add(buf, n);
    return 0;
  });
  ::close(fd);
  sum = c.value();
  size = static_cast<long long>(c.count());
  return rc;
}

namespace {

// Writes the bytes of IN, to its end, to OUT, summing them into C (signal-safe).
int pour(int in, int out, Checksum& c) {
  static char buf[1 << 16];
  return eachblock(in, buf, [&](std::size_t n) {
    c.add(buf, n);
    return writeall(out, buf, n);
  });
}

}  // namespace

int copyfile(const char* from, const char* to, int flags, mode_t mode, std::uint64_t seed, std::uint64_t* sum,
             long long* size) {
  const int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = ::open(to, flags | O_WRONLY | O_CLOEXEC, mode);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  Checksum c(seed);
  int rc = pour(in, out, c);
  if (rc == 0 && !(flags & O_EXCL) && ::ftruncate(out, static_cast<off_t>(c.count())) != 0) rc = errno;
  if (rc == 0) rc = syncfile(out);
  if (::close(out) != 0 && rc == 0) rc = errno;
  ::close(in);
  if (sum) *sum = c.value();
  if (size) *size = static_cast<long long>(c.count());
  return rc;
}

int copyto(const char* from, int out, std::uint64_t seed, std::uint64_t& sum, long long& size) {
  const int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  Checksum c(seed);
  int rc = pour(in, out, c);
  if (rc == 0) rc = syncfile(out);
  ::close(in);
  sum = c.value();
  size = static_cast<long long>(c.count());
  return rc;
}

int makenew(const std::string& name, mode_t mode) {
  SignalsHeld held;
  const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return -errno;
  ownfile(name);
  return fd;
}

bool nosuchcall(int err) {
  return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EINVAL || err == ENOSYS || err == EXDEV ||
         err == EMLINK;
}

int putnew(const std::string& temp, const std::string& name) {
  SignalsHeld held;
  int rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  if (rc != 0 && nosuchcall(rc)) {
    rc = ::link(temp.c_str(), name.c_str()) == 0 ? 0 : errno;
    if (rc != 0 && nosuchcall(rc)) {
      struct stat st;
      if (::lstat(name.c_str(), &st) == 0) {
        rc = EEXIST;
      } else if (errno != ENOENT) {
        rc = errno;
      } else {
        rc = ::rename(temp.c_str(), name.c_str()) == 0 ? 0 : errno;
      }
    }
  }
  // After a second name or a rename TEMP is gone or only a name; on a failure it is the
  // run's to remove.
  ::unlink(temp.c_str());
  disown(temp);
  return rc;
}

int replacefile(const char* temp, const char* name) {
  if (::rename(temp, name) == 0) return 0;
  const int rc = errno;
  if (rc != EEXIST && rc != ENOTEMPTY && !nosuchcall(rc)) return rc;
  if (::unlink(name) != 0 && errno != ENOENT) return rc;
  return ::rename(temp, name) == 0 ? 0 : errno;
}

int keepfile(const std::string& from, const std::string& name, mode_t mode, std::uint64_t seed, long long wantsize,
             std::uint64_t wantsum, std::string& way) {
  way = name;
  int rc = ::link(from.c_str(), name.c_str()) == 0 ? 0 : errno;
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
    if (rc != EEXIST) ::unlink(temp.c_str());
    disown(temp);
    return rc;
  }
  way = name;
  return putnew(temp, name);
}

namespace {

constexpr const char* ACLATTR = "system.posix_acl_access";

// The permissions an ACL's text (the kernel's xattr form: a 4-byte version, then entries of a
// 2-byte tag, 2-byte permissions and 4-byte id, little-endian) gives the owning group: its
// group entry limited by its mask; -1 when the text is not such an ACL.
int aclgroup(const unsigned char* p, std::size_t n) {
  if (n < 4 || (n - 4) % 8 != 0) return -1;
  int group = -1, mask = 7;
  for (std::size_t at = 4; at < n; at += 8) {
    const unsigned tag = p[at] | p[at + 1] << 8, perm = p[at + 2] | p[at + 3] << 8;
    if (tag == 0x04) group = static_cast<int>(perm & 7);
    if (tag == 0x10) mask = static_cast<int>(perm & 7);
  }
  return group < 0 ? -1 : group & mask;
}

}  // namespace

int copyattrs(int fd, const char* from) {
  struct stat want, have;
  if (::stat(from, &want) != 0) return errno == ENOENT ? 0 : errno;
  if (::fstat(fd, &have) != 0) return errno;
  if (have.st_uid != want.st_uid || have.st_gid != want.st_gid) {
    if (::fchown(fd, want.st_uid, want.st_gid) != 0 && have.st_gid != want.st_gid)
      (void)::fchown(fd, static_cast<uid_t>(-1), want.st_gid);
    if (::fstat(fd, &have) != 0) return errno;
  }
  mode_t mode = want.st_mode & 07777;
  const bool samegroup = have.st_gid == want.st_gid;
  if (!samegroup) mode &= ~static_cast<mode_t>(07070);  // the group bits and set-group-id were another group's
  if (have.st_uid != want.st_uid) mode &= ~static_cast<mode_t>(04000);
  unsigned char acl[4096];
  const ssize_t n = samegroup ? ::getxattr(from, ACLATTR, acl, sizeof acl) : -1;
  if (n > 0) {
    if (::fsetxattr(fd, ACLATTR, acl, static_cast<std::size_t>(n), 0) == 0) {
      // The ACL sets the permission bits; the rest of the mode follows.
      if (::fstat(fd, &have) == 0 && (have.st_mode & 07777) == mode) return 0;
    } else if (const int g = aclgroup(acl, static_cast<std::size_t>(n)); g >= 0) {
      // No ACLs here: the group gets what the ACL gave it, never its mask.
      mode = (mode & ~static_cast<mode_t>(070)) | static_cast<mode_t>(g << 3);
    }
  } else {
    // A default ACL of the folder must not give the new file what the old one did not have.
    if (::fremovexattr(fd, ACLATTR) != 0 && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP &&
        errno != ENOSYS)
      return errno;
    if (::fstat(fd, &have) != 0) return errno;
  }
  if ((have.st_mode & 07777) == mode) return 0;
  if (::fchmod(fd, mode) == 0) return 0;
  const int rc = errno;
  if (::fstat(fd, &have) != 0) return rc;
  // A file system that keeps no modes, or refuses to change them, leaves the file as it made it.
  return (have.st_mode & 07777 & ~mode) == 0 ? 0 : rc;
}

// ---- For the numbered units ----

int writeallat(int fd, const void* p, std::size_t n, long long at) {
  const char* c = static_cast<const char*>(p);
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = ::pwrite(fd, c + done, n - done, static_cast<off_t>(at + static_cast<long long>(done)));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : EIO;
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

int makenewrw(const std::string& name, mode_t mode) {
  SignalsHeld held;
  const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return -errno;
  ownfile(name);
  return fd;
}

}  // namespace kvel
