#pragma once
// The file calls under the run's safety net, in one place. They need of a file system only
// what every one has: create, write, fsync, rename and unlink of ordinary files. Hard links
// and renames that never replace are used where they work; where a file system lacks them
// (FAT and exFAT, shares without Unix extensions) the fallbacks keep the same guarantees,
// under the run's lock on its experiment file (no other run of this system makes or removes
// the names they work on while the lock is held).
//
// Functions marked (signal-safe) make only async-signal-safe calls: a signal handler's end
// step may take them.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvel {

// What a temporary name puts between the name of the file it is made for and the number of
// the process that makes it: NAME.tmp-<n> (tempname). Every file made whole before it takes a
// name is made under such a name, and the sweeps of leftovers know them by it.
constexpr std::string_view TEMPMARK = ".tmp-";
// NAME + TEMPMARK + the process id: the name under which this process writes a new NAME.
std::string tempname(std::string_view name);

// The folder that holds the file NAME: "." for a name without one, "/" for one in the root.
std::string folderof(std::string_view name);

// Has the folder DIR store its entries on its device, so that a rename or removal in it
// survives a power cut (signal-safe). 0 or the error number. A file system that cannot
// synchronise a folder (EINVAL) holds nothing there to lose, and on a read-only one (EROFS)
// nothing was changed: both count as stored.
int syncfolder(const char* dir);
// Has the file open on FD store its bytes on its device (signal-safe), with the same policy.
int syncfile(int fd);

// Writes the N bytes at P to FD whole, a short or interrupted write continued (signal-safe).
// 0 or the error number (EIO for a write that wrote nothing).
int writeall(int fd, const void* p, std::size_t n);
// Reads the whole file NAME into TEXT (no link followed). 0, the error number, or EFBIG for a
// file of more than LIMIT bytes (TEXT then holds nothing).
int readall(const std::string& name, std::string& text, std::size_t limit);

// A running 64-bit checksum of bytes, fed in pieces of any size: the same bytes give the same
// value however they are cut. It reads eight bytes a step (many times faster than a byte-wise
// hash), mixes in the count, and starts from SEED, so that a run's random seed makes its
// checksums its own. It detects changes, not forgery.
class Checksum {
 public:
  explicit Checksum(std::uint64_t seed = 0) : h_(seed ^ 0x9e3779b97f4a7c15ull) {}
  void add(const void* p, std::size_t n);  // (signal-safe)
  std::uint64_t value() const;
  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t h_;
  std::uint64_t count_ = 0;
  unsigned char tail_[8] = {};
  unsigned ntail_ = 0;
};
// V as 16 lower-case hexadecimal digits.
std::string hex16(std::uint64_t v);

// The size and checksum (from SEED) of the bytes of the file NAME, opened with FLAGS added
// (O_NOFOLLOW, say) (signal-safe). 0 or the error number.
int filesum(const char* name, int flags, std::uint64_t seed, std::uint64_t& sum, long long& size);

// Copies the bytes of FROM into TO, opened for writing with FLAGS added (O_CREAT | O_EXCL to
// make it new, 0 to write over a file that is there) and MODE when it is made; a file that was
// there is cut to the bytes copied (a new one is never cut: some file systems refuse that),
// and TO is stored on its device (signal-safe). SUM, when given, gets the checksum
// of the bytes from SEED, and SIZE their count. 0 or the error number.
int copyfile(const char* from, const char* to, int flags, mode_t mode, std::uint64_t seed = 0,
             std::uint64_t* sum = nullptr, long long* size = nullptr);

// Copies the bytes of the file FROM to the end of the file open on OUT and stores it on its
// device; SUM and SIZE as copyfile gives them. 0 or the error number.
int copyto(const char* from, int out, std::uint64_t seed, std::uint64_t& sum, long long& size);

// Makes the new file NAME, never through an existing file or link (O_EXCL, no link followed),
// with MODE from its creation, so that no other process can open it under wider permissions
// first, and registers it as the run's own (ownfile) with the ending signals held, so that
// every end of the run removes it until it is disowned. The descriptor, open for writing, or
// minus the error number (-EEXIST for a name in the way).
int makenew(const std::string& name, mode_t mode);

// Whether the error number of a failed link or no-replace rename says that the file system
// has no such call (rather than that a name is in the way or the device failed): EPERM,
// ENOTSUP, EOPNOTSUPP, EINVAL, ENOSYS, EXDEV (a link across devices), EMLINK.
bool nosuchcall(int err);

// Puts the file TEMP in place as NAME, which must not exist: a file or link of that name is
// never replaced. A rename that does not replace where the file system has one; else a
// second name, then the first removed; where there are no second names either, a rename
// once NAME is seen absent, which is sound under the run's lock (only the run holding it
// makes NAME). TEMP is gone afterwards (removed on a failure) and disowned. 0 or the error
// number (EEXIST: a name in the way). The caller stores the folder.
int putnew(const std::string& temp, const std::string& name);

// Renames TEMP over NAME (signal-safe). Where the file system cannot rename over an existing
// name (EPERM, EEXIST, ENOTSUP and the like, on shares), NAME is removed first and TEMP then
// renamed: only sound where a record proves what NAME must hold at every instant (the data
// step's). 0 or the error number.
int replacefile(const char* temp, const char* name);

// Keeps the file FROM, of the size and checksum (from SEED) WANTSIZE and WANTSUM, under the new
// name NAME: a second name where the file system has them, else a copy of mode MODE, checked
// against them, made under a temporary name of the run's own, stored and put in place
// (putnew); never over a file of that name. WAY gets the name that was in the way. 0 or the
// error number (EEXIST: a name in the way; EIO: the copy is not of the bytes wanted).
int keepfile(const std::string& from, const std::string& name, mode_t mode, std::uint64_t seed, long long wantsize,
             std::uint64_t wantsum, std::string& way);

// Gives the new file open on FD the attributes of the file FROM (links followed) that it
// replaces, never more permission than FROM has: its owner and group where this user may give
// them (else its group, else neither: the group's permission bits are then dropped, as they
// were another group's), its POSIX ACL where the file system keeps ACLs (none where FROM has
// none), and its mode. A file system that refuses a change of mode or keeps no modes, leaving
// the file no wider open than FROM, is no failure. Nothing when FROM is missing. 0 or the
// error number.
int copyattrs(int fd, const char* from);

// ---- For the numbered units ----

// Writes the N bytes at P to FD whole from byte AT of the file on, a short or interrupted
// write continued (signal-safe). 0 or the error number (EIO for a write that wrote nothing).
int writeallat(int fd, const void* p, std::size_t n, long long at);
// Makes the new file NAME as makenew does, open for reading as well as writing (a file of
// records that its maker reads back).
int makenewrw(const std::string& name, mode_t mode);

}  // namespace kvel
