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
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kvel {

// What a temporary name puts between the name of the file it is made for and the number of
// the process that makes it: NAME.tmp-<n> (tempname). Every file made whole before it takes a
// name is made under such a name, and the sweeps of leftovers know them by it.
constexpr std::string_view TEMPMARK = ".tmp-";
// NAME + TEMPMARK + the process id: the name under which this process writes a new NAME.
std::string tempname(std::string_view name);

// The folder that holds the file NAME: "." for a name without one, "/" for one in the root.
std::string folderof(std::string_view name);

// ---- The calls that name a file ----
// Each gives 0 or the error number of its call where it says no other, and leaves errno as
// the call set it.

// Opens the file NAME with FLAGS, and MODE where it is made (signal-safe): the descriptor, or
// minus the error number.
int openfile(const char* name, int flags, mode_t mode = 0);
// Opens the file NAME as a stream of MODE (fopen's modes): the stream, or null with errno set.
std::FILE* openstream(const char* name, const char* mode);
// Makes and opens a new file of a name of its own from NAME, whose last six characters, XXXXXX,
// it replaces (mkstemp): the descriptor, or minus the error number.
int maketemp(std::string& name);
// What the file NAME is, links followed, into ST (signal-safe).
int statfile(const char* name, struct stat& st);
// What the name NAME itself is, into ST: a link is not followed (signal-safe).
int statname(const char* name, struct stat& st);
// Whether this run may use the file NAME as HOW (R_OK, W_OK, X_OK or F_OK) asks, as its real
// user or, with AT_EACCESS in FLAGS, as its effective one (signal-safe).
int mayuse(const char* name, int how, int flags = 0);
// The text of the link NAME into TEXT (at most PATH_MAX - 1 bytes).
int linkof(const char* name, std::string& text);
// The absolute name of the file NAME, every link followed; "" where it has none (errno set).
std::string realname(const char* name);
// The names in the folder DIR into NAMES, "." and ".." among them (those read before a failure
// kept).
int foldernames(const char* dir, std::vector<std::string>& names);
// Removes the name NAME (signal-safe).
int removename(const char* name);
// Gives the file FROM the second name TO (signal-safe): never over a name.
int linkname(const char* from, const char* to);
// Renames FROM to TO where no name TO is, in one step (signal-safe); EEXIST for a name in the
// way. Never over a name: safe everywhere.
int renamenew(const char* from, const char* to);
// Renames FROM to TO, replacing a file TO (signal-safe). Replaces TO: only where TO is the
// run's own, seen absent under the run's lock, or the data step's record proves what TO must
// hold.
int renameto(const char* from, const char* to);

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
// hash), starts from SEED, so that a run's random seed makes its checksums its own, and is
// made of the checksums of the bytes' chunks of CHUNK bytes, so that a file's chunks are
// checked in the same pass as the whole. It detects changes, not forgery.
class Checksum {
 public:
  static constexpr std::size_t CHUNK = 512;
  explicit Checksum(std::uint64_t seed = 0) : seed_(seed), h_(seed ^ 0x9e3779b97f4a7c15ull), all_(~seed) {}
  void add(const void* p, std::size_t n);  // (signal-safe)
  std::uint64_t value() const;
  std::uint64_t count() const { return count_; }
  // The checksum of the last chunk: the one just completed where the count is a whole number
  // of chunks, else the part of a chunk added since.
  std::uint64_t chunk() const;
  // The checksum of the N bytes at P as one chunk (N at most CHUNK) (signal-safe).
  static std::uint64_t chunkof(std::uint64_t seed, const void* p, std::size_t n);

 private:
  std::uint64_t seed_;
  std::uint64_t h_;     // the chunk being added
  std::uint64_t all_;   // the chunks completed, combined
  std::uint64_t last_ = 0;  // the last chunk completed
  std::uint64_t count_ = 0;
  unsigned char tail_[8] = {};
  unsigned ntail_ = 0;
  void word(const unsigned char* p);
  void endchunk();
  std::uint64_t ended(std::uint64_t h, std::uint64_t n) const;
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

// Whether the error number of a failed link or no-replace rename says that the file system
// has no such call (rather than that a name is in the way or the device failed): EPERM,
// ENOTSUP, EOPNOTSUPP, EINVAL, ENOSYS, EXDEV (a link across devices), EMLINK.
bool nosuchcall(int err);

// Renames TEMP over NAME (signal-safe). Where the file system cannot rename over an existing
// name (EPERM, EEXIST, ENOTSUP and the like, on shares), NAME is removed first and TEMP then
// renamed: only sound where a record proves what NAME must hold at every instant (the data
// step's). 0 or the error number. Replaces NAME: only where NAME is the run's own or that
// record proves what NAME must hold.
int replacefile(const char* temp, const char* name);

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

}  // namespace kvel
