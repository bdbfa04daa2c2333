/*
 * Thin wrappers over POSIX file calls, each giving 0 or the call's error number (or minus it where
 * a descriptor is the result), plus the Checksum these files use. filesum, copyfile and copyto
 * read a descriptor to its end through eachblock, feed each block to a Checksum and, for copies,
 * write it on. Checksum keeps three running states: the hash of the current chunk, the combination
 * of completed chunks, and a tail of under eight bytes waiting for a whole word. copyattrs and
 * replacefile are meant for a temporary file that is about to take the place of an existing name.
 */
#include "runtime/fsys.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kvel {

namespace {

constexpr std::uint64_t K1 = 0x9fb21c651e98df25ull, K2 = 0xc2b2ae3d27d4eb4full;

// R must be 1..63: a shift by 64 is undefined; the only caller passes 29.
std::uint64_t rotl(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

std::uint64_t mix(std::uint64_t h, std::uint64_t w) { return rotl(h ^ (w * K1), 29) * K2; }

// Reads eight bytes at any alignment in the host's byte order, so the same bytes can sum
// differently on hosts of the other order.
std::uint64_t word(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Reads FD to its end in blocks of BUF, each handed to EACH (signal-safe): 0, the error number
// of the read, or what EACH returned other than 0.
template <typename Each>
int eachblock(int fd, char (&buf)[1 << 16], Each&& each) {
  // An interrupted read is retried; a short read is just a smaller block, so any block size
  // reaches EACH.
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    // A nonzero result from EACH, such as writeall's error in pour, stops the loop before the next
    // read.
    if (int rc = each(static_cast<std::size_t>(n)); rc != 0) return rc;
  }
}

}  // namespace

// Example: "out.dat" made by process 42 becomes "out.dat.tmp-42".
std::string tempname(std::string_view name) {
  return std::string(name) + std::string(TEMPMARK) + std::to_string(::getpid());
}

std::string folderof(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  // "a/b/c" gives "a/b", "/c" gives "/", and "c" gives ".".
  return slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(name.substr(0, slash));
}

int openfile(const char* name, int flags, mode_t mode) {
  const int fd = ::open(name, flags, mode);
  return fd >= 0 ? fd : -errno;
}

std::FILE* openstream(const char* name, const char* mode) { return std::fopen(name, mode); }

int maketemp(std::string& name) {
  const int fd = ::mkstemp(name.data());
  return fd >= 0 ? fd : -errno;
}

int statfile(const char* name, struct stat& st) { return ::stat(name, &st) == 0 ? 0 : errno; }

int statname(const char* name, struct stat& st) { return ::lstat(name, &st) == 0 ? 0 : errno; }

int mayuse(const char* name, int how, int flags) { return ::faccessat(AT_FDCWD, name, how, flags) == 0 ? 0 : errno; }

int linkof(const char* name, std::string& text) {
  char b[PATH_MAX];
  // One byte is left spare, so a result that fills the buffer has been cut to PATH_MAX - 1 bytes.
  const ssize_t n = ::readlink(name, b, sizeof b - 1);
  if (n < 0) return errno;
  text.assign(b, static_cast<std::size_t>(n));
  return 0;
}

std::string realname(const char* name) {
  char* real = ::realpath(name, nullptr);
  if (!real) return std::string();
  std::string t(real);
  std::free(real);
  return t;
}

int foldernames(const char* dir, std::vector<std::string>& names) {
  names.clear();
  DIR* d = ::opendir(dir);
  if (!d) return errno;
  int rc = 0;
  for (;;) {
    // readdir gives null both at the end and on failure; only the errno cleared here tells them
    // apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      rc = errno;
      break;
    }
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // closedir may have changed errno; it is set back to the readdir result, so errno agrees with
  // the return value.
  errno = rc;
  return rc;
}

int removename(const char* name) { return ::unlink(name) == 0 ? 0 : errno; }

int linkname(const char* from, const char* to) { return ::link(from, to) == 0 ? 0 : errno; }

int renamenew(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int renameto(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : errno; }

int syncfolder(const char* dir) {
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = syncfile(fd);
  ::close(fd);
  return rc;
}

// fsync's errno is tested only when fsync failed, because the || stops at the first true operand.
int syncfile(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno; }

int writeall(int fd, const void* p, std::size_t n) {
  const char* c = static_cast<const char*>(p);
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = ::write(fd, c + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    // A write that returns 0 would loop forever, so it is reported as EIO.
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
    // Both the end of the file (n == 0) and a failure end the loop; rc tells them apart.
    if (n <= 0) break;
    // The limit is checked before appending, so TEXT never grows past LIMIT; a file of exactly
    // LIMIT bytes is accepted.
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

// A word of the chunk being added; the chunk ends after CHUNK bytes, a whole number of words.
void Checksum::word(const unsigned char* p) {
  // A word completing the chunk ends it at once, so h_ holds only bytes of a chunk not yet ended.
  h_ = mix(h_, kvel::word(p));
  count_ += 8;
  if (count_ % CHUNK == 0) endchunk();
}

void Checksum::endchunk() {
  last_ = ended(h_, CHUNK);
  all_ = mix(all_, last_);
  // Every chunk starts from the same state as a new Checksum, so chunkof of a chunk's bytes equals
  // the chunk value the running sum computed for it.
  h_ = seed_ ^ 0x9e3779b97f4a7c15ull;
}

std::uint64_t Checksum::ended(std::uint64_t h, std::uint64_t n) const {
  h ^= n;
  h ^= h >> 33;
  h *= K1;
  h ^= h >> 29;
  h *= K2;
  return h ^ (h >> 32);
}

void Checksum::add(const void* p, std::size_t n) {
  const unsigned char* c = static_cast<const unsigned char*>(p);
  // The tail holds fewer than eight bytes between calls: NTAIL_ is kept within 0..7, and
  // COUNT_ counts the bytes in it too.
  while (ntail_ > 0 && n > 0) {
    tail_[ntail_] = *c++;
    ntail_ = (ntail_ + 1) & 7u;
    --n;
    if (ntail_ == 0) {
      // COUNT_ already counted the seven earlier tail bytes, and word adds eight, so the net
      // effect is the one byte just taken.
      count_ -= 7;
      word(tail_);
    } else {
      ++count_;
    }
  }
  // Whole words, a chunk's at a time.
  while (n >= 8) {
    // The chunk boundary limits the run of words. Example: count_ 504 and n 100 take one word (504
    // to 512, chunk ended), then min(92, 512) / 8 = 11 words, leaving 4 bytes for the tail.
    const std::size_t words = std::min<std::size_t>(n, CHUNK - count_ % CHUNK) / 8;
    std::uint64_t h = h_;
    for (std::size_t k = 0; k < words; ++k, c += 8) h = mix(h, kvel::word(c));
    h_ = h;
    count_ += 8 * words;
    n -= 8 * words;
    if (count_ % CHUNK == 0) endchunk();
  }
  // Bytes reach here only with ntail_ 0 and n under 8, so tail_ cannot overflow.
  for (; n > 0; --n) {
    tail_[ntail_++] = *c++;
    ++count_;
  }
}

std::uint64_t Checksum::chunk() const {
  const std::uint64_t part = count_ % CHUNK;
  // With no bytes added, last_ is still 0.
  if (part == 0) return last_;
  std::uint64_t h = h_;
  if (ntail_ > 0) {
    // The partial word is zero-padded; ended then folds in PART, the byte count, so padding zeros
    // differ from real zero bytes.
    unsigned char last[8] = {};
    std::memcpy(last, tail_, ntail_);
    h = mix(h, kvel::word(last));
  }
  return ended(h, part);
}

std::uint64_t Checksum::value() const {
  // A partial last chunk joins the combination only here, without changing the state, so value can
  // be called between adds.
  const std::uint64_t all = count_ % CHUNK == 0 ? all_ : mix(all_, chunk());
  return ended(all, count_);
}

// N is meant to be at most CHUNK; with N == CHUNK, chunk() returns last_ from the ended chunk.
std::uint64_t Checksum::chunkof(std::uint64_t seed, const void* p, std::size_t n) {
  Checksum c(seed);
  c.add(p, n);
  return c.chunk();
}

std::string hex16(std::uint64_t v) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string b(16, '0');
  // Fills digits from the right, four bits at a time: 255 gives "00000000000000ff".
  for (int i = 15; i >= 0; --i, v >>= 4) b[static_cast<std::size_t>(i)] = digits[v & 15];
  return b;
}

int filesum(const char* name, int flags, std::uint64_t seed, std::uint64_t& sum, long long& size) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return errno;
  // A static buffer needs no allocation, which keeps the call usable from a signal handler's end
  // step.
  static char buf[1 << 16];
  Checksum c(seed);
  const int rc = eachblock(fd, buf, [&](std::size_t n) {
    c.add(buf, n);
    return 0;
  });
  ::close(fd);
  // SUM and SIZE are set even when the read failed, covering the bytes read up to then.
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
  // The file was opened without O_TRUNC, so a longer file already at TO would keep its old tail
  // past the copied bytes unless it is cut here.
  if (rc == 0 && !(flags & O_EXCL) && ::ftruncate(out, static_cast<off_t>(c.count())) != 0) rc = errno;
  if (rc == 0) rc = syncfile(out);
  // An error from close is reported only when nothing failed earlier, so the first error wins.
  if (::close(out) != 0 && rc == 0) rc = errno;
  ::close(in);
  // Written whatever rc is, as in filesum.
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

bool nosuchcall(int err) {
  return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EINVAL || err == ENOSYS || err == EXDEV ||
         err == EMLINK;
}

int replacefile(const char* temp, const char* name) {
  if (::rename(temp, name) == 0) return 0;
  const int rc = errno;
  // Only a name in the way, or a file system lacking the call, justifies removing NAME; any other
  // error is returned untouched.
  if (rc != EEXIST && rc != ENOTEMPTY && !nosuchcall(rc)) return rc;
  // If NAME cannot be removed, the first rename's error is returned rather than the unlink's.
  if (::unlink(name) != 0 && errno != ENOENT) return rc;
  return ::rename(temp, name) == 0 ? 0 : errno;
}

namespace {

constexpr const char* ACLATTR = "system.posix_acl_access";

// The permissions an ACL's text (the kernel's xattr form: a 4-byte version, then entries of a
// 2-byte tag, 2-byte permissions and 4-byte id, little-endian) gives the owning group: its
// group entry limited by its mask; -1 when the text is not such an ACL.
int aclgroup(const unsigned char* p, std::size_t n) {
  if (n < 4 || (n - 4) % 8 != 0) return -1;
  // With no mask entry, the mask stays 7 and the group entry passes unchanged.
  int group = -1, mask = 7;
  for (std::size_t at = 4; at < n; at += 8) {
    // Little-endian fields are assembled byte by byte, so the host's byte order does not matter.
    const unsigned tag = p[at] | p[at + 1] << 8, perm = p[at + 2] | p[at + 3] << 8;
    if (tag == 0x04) group = static_cast<int>(perm & 7);
    if (tag == 0x10) mask = static_cast<int>(perm & 7);
  }
  // Example: group entry 6 and mask 4 give 4; an ACL without a group entry gives -1.
  return group < 0 ? -1 : group & mask;
}

}  // namespace

int copyattrs(int fd, const char* from) {
  struct stat want, have;
  if (::stat(from, &want) != 0) return errno == ENOENT ? 0 : errno;
  if (::fstat(fd, &have) != 0) return errno;
  if (have.st_uid != want.st_uid || have.st_gid != want.st_gid) {
    // If full ownership is refused, only the group is tried, and only where it differs.
    if (::fchown(fd, want.st_uid, want.st_gid) != 0 && have.st_gid != want.st_gid)
      (void)::fchown(fd, static_cast<uid_t>(-1), want.st_gid);
    if (::fstat(fd, &have) != 0) return errno;
  }
  // Only the permission, set-id and sticky bits are copied; the file-type bits are dropped.
  mode_t mode = want.st_mode & 07777;
  const bool samegroup = have.st_gid == want.st_gid;
  if (!samegroup) mode &= ~static_cast<mode_t>(07070);  // the group bits and set-group-id were another group's
  if (have.st_uid != want.st_uid) mode &= ~static_cast<mode_t>(04000);
  unsigned char acl[4096];
  // A group that could not be given gets no ACL: its entries were set for FROM's group.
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
  // Nothing to change, so fchmod is skipped; this also covers a mode that the ACL or a file
  // system's fixed modes already produced.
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
    // pwrite leaves the descriptor's file offset where it was; each retry writes at AT plus the
    // bytes done.
    const ssize_t w = ::pwrite(fd, c + done, n - done, static_cast<off_t>(at + static_cast<long long>(done)));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : EIO;
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

}  // namespace kvel
