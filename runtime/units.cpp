#include "runtime/units.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "runtime/format.hpp"
#include "runtime/fsys.hpp"
#include "runtime/ownfiles.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"

namespace kvel {
namespace {

struct Unit {
  std::FILE* fp = nullptr;
  std::string name;
  Access access = Access::Sequential;
  Form form = Form::Formatted;
  int recl = 0;
  bool scratch = false;
  bool lastwrite = false;  // last transfer was a write (stdio needs a seek between)
  bool ended = true;       // the line last read ended with a line end
  int lines = 0;           // lines read since the open or the last rewind
  int regular = -1;        // a regular file, read ahead in blocks (-1: not yet known)
  std::vector<char> ahead; // bytes read ahead of the line reader: [apos, aend) not yet taken
  std::size_t apos = 0, aend = 0;
  // Direct access goes past the stream, so that the unit alone decides where its writes
  // are cut: the records written and not yet sent, which go to the file from byte OUTAT on
  // (at most OUTCAP bytes, a whole number of records); where the descriptor's position is
  // (-1: not known); where the record transferred last ends (a text write goes there).
  std::vector<char> out;
  long long outat = 0;
  std::size_t outcap = 0;
  long long fdat = -1;
  long long pos = 0;
};

constexpr std::size_t AHEAD = 1 << 16;     // bytes of one block read ahead
constexpr std::size_t RECBLOCK = 1 << 16;  // bytes of records sent out at most in one write
int stdinlines = 0;                      // lines read from unit 5

// The error number of the system call that just failed (EIO when it set none).
int oserror() { return errno ? errno : EIO; }

std::map<int, Unit>& table() {
  static std::map<int, Unit> t;
  return t;
}

bool isstd(int unit) { return unit == 5 || unit == 6; }

Unit* find(int unit) {
  auto& t = table();
  auto it = t.find(unit);
  return it == t.end() ? nullptr : &it->second;
}

// The bytes of one record of a direct-access unit (its RECL, checked positive first).
std::size_t recbytes(const Unit& u) { return u.recl; }

std::string scratchdir() {
  for (const char* v : {"TMPDIR", "TEMP"}) {
    const char* d = std::getenv(v);
    if (d && *d) return d;
  }
  return "/tmp";
}

struct FailWatch {
  std::string name;
  WriteFail handler = nullptr;
};

std::map<int, FailWatch>& watches() {
  static std::map<int, FailWatch> w;
  return w;
}

// A failed write on a watched unit goes to its handler; the status is returned either way.
int failed(int unit, int rc) {
  auto it = watches().find(unit);
  if (it == watches().end() || !it->second.handler) return rc;
  Unit* u = find(unit);
  if (unit == 6 || (u && u->name == it->second.name)) it->second.handler(unit, rc);
  return rc;
}

// A lock held by this run: its own descriptor, and the file it was taken on.
struct Lock {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
};

std::vector<Lock>& locks() {
  static std::vector<Lock> l;
  return l;
}

void turn(Unit& u, bool write) {
  if (u.lastwrite != write) {
    std::fflush(u.fp);
    // The bytes read ahead and not taken are given back: a write goes where reading stopped.
    fseeko(u.fp, -static_cast<off_t>(u.aend - u.apos), SEEK_CUR);
    u.apos = u.aend = 0;
    u.lastwrite = write;
  }
}

// After a failed write to a direct-access file: what the stream still holds is dropped and
// the file is cut back to its whole records, so that no part record is left at its end.
int cutback(Unit& u, int rc) {
  if (u.access != Access::Direct || u.recl <= 0) return rc;
  ::__fpurge(u.fp);
  const int fd = ::fileno(u.fp);
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size % u.recl != 0) {
    const off_t whole = st.st_size - st.st_size % u.recl;
    while (::ftruncate(fd, whole) != 0 && errno == EINTR) {
    }
  }
  u.lastwrite = false;  // the stream's position is no longer known: the next transfer seeks
  u.apos = u.aend = 0;
  return rc;
}

// Sends the records a direct-access unit holds to its file in one write, continued only where
// the system wrote part of it (a full disk): a record is never split between two writes that
// a kill could fall between. A failure cuts the file back to its whole records.
int sendout(Unit& u) {
  if (u.out.empty()) return 0;
  const int rc = writeallat(::fileno(u.fp), u.out.data(), u.out.size(), u.outat);
  u.out.clear();
  return rc == 0 ? 0 : cutback(u, rc);
}

// Reads up to N bytes of a direct-access file from byte OFF on into BUF; GOT = the bytes read
// (fewer at the end of the file). 0 or the error number.
int fetch(Unit& u, long long off, char* buf, std::size_t n, std::size_t& got) {
  const int fd = ::fileno(u.fp);
  got = 0;
  if (u.fdat != off && ::lseek(fd, static_cast<off_t>(off), SEEK_SET) < 0) {
    u.fdat = -1;
    return oserror();
  }
  u.fdat = off;
  while (got < n) {
    errno = 0;
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      u.fdat = -1;
      return oserror();
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
    u.fdat += r;
  }
  return 0;
}

// The line being read: its first LINEKEPT columns go into the line, the rest is only counted.
struct LineTake {
  std::string& line;
  std::size_t len = 0;  // bytes before the line end
  bool cr = false;      // the last of them is a CR
  void add(const char* p, std::size_t n) {
    if (n == 0) return;
    if (line.size() < LINEKEPT) line.append(p, std::min(n, LINEKEPT - line.size()));
    len += n;
    cr = p[n - 1] == '\r';
  }
  // Already beyond LINEMAX whatever follows (a CR of a CR LF end is not counted).
  bool beyond() const { return len > LINEMAX + 1; }
  int done() const { return len - (cr ? 1 : 0) > LINEMAX ? IOLONG : 0; }
};

int readerror() {
  int e = oserror();
  return e == IOLONG ? EIO : e;
}

// A line of a regular file through the unit's block read ahead.
int readahead(Unit& u, LineTake& t) {
  for (;;) {
    if (u.apos == u.aend) {
      if (u.ahead.empty()) u.ahead.resize(AHEAD);
      errno = 0;
      const std::size_t n = std::fread(u.ahead.data(), 1, u.ahead.size(), u.fp);
      u.apos = 0;
      u.aend = n;
      if (n == 0) {
        if (std::ferror(u.fp)) {
          int e = readerror();
          std::clearerr(u.fp);
          return e;
        }
        return t.len ? t.done() : IOEOF;
      }
    }
    const char* b = u.ahead.data() + u.apos;
    const std::size_t avail = u.aend - u.apos;
    const char* nl = static_cast<const char*>(std::memchr(b, '\n', avail));
    const std::size_t n = nl ? static_cast<std::size_t>(nl - b) : avail;
    t.add(b, n);
    u.apos += nl ? n + 1 : n;
    if (nl) {
      u.ended = true;
      return t.done();
    }
    if (t.beyond()) return IOLONG;
  }
}

// A line of a terminal, pipe or device, a byte at a time: nothing is read past its line end.
int readstream(std::FILE* fp, LineTake& t, bool& ended) {
  char chunk[256];
  std::size_t n = 0;
  int c;
  errno = 0;
  while ((c = std::getc(fp)) != EOF) {
    if (c == '\n') {
      t.add(chunk, n);
      ended = true;
      return t.done();
    }
    chunk[n++] = static_cast<char>(c);
    if (n == sizeof chunk) {
      t.add(chunk, n);
      n = 0;
      if (t.beyond()) return IOLONG;
    }
  }
  t.add(chunk, n);
  if (std::ferror(fp)) {
    int e = readerror();
    std::clearerr(fp);
    return e;
  }
  return t.len ? t.done() : IOEOF;
}

}  // namespace

bool fileexists(std::string_view name) {
  struct stat st;
  return statfile(std::string(trimmed(name)).c_str(), st) == 0;
}

bool regularfile(std::string_view name) {
  struct stat st;
  return statfile(std::string(trimmed(name)).c_str(), st) == 0 && S_ISREG(st.st_mode);
}

long long filesize(std::string_view name) {
  struct stat st;
  if (statfile(std::string(trimmed(name)).c_str(), st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

int lockfile(std::string_view name, bool write) {
  const std::string file(trimmed(name));
  int fd = openfile(file.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return -fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = oserror();
    ::close(fd);
    return e;
  }
  // A second lock of the file through another descriptor would conflict with this run's own.
  for (const Lock& l : locks())
    if (l.dev == st.st_dev && l.ino == st.st_ino) {
      ::close(fd);
      return 0;
    }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = oserror();
    ::close(fd);
    return e;
  }
  locks().push_back({fd, st.st_dev, st.st_ino});
  return 0;
}

int dirwritable(std::string_view name) {
  const std::string dir = folderof(trimmed(name));
  return mayuse(dir.c_str(), W_OK | X_OK, AT_EACCESS);
}

void unlockfile(std::string_view name) {
  struct stat st;
  if (statfile(std::string(trimmed(name)).c_str(), st) != 0) return;
  auto& l = locks();
  for (auto it = l.begin(); it != l.end(); ++it)
    if (it->dev == st.st_dev && it->ino == st.st_ino) {
      ::close(it->fd);
      l.erase(it);
      return;
    }
}

void unlockall() {
  for (const Lock& l : locks()) ::close(l.fd);
  locks().clear();
}

int openunit(int unit, const OpenArgs& a) {
  if (isstd(unit)) return 0;
  if (find(unit)) closeunit(unit);
  Unit u;
  u.access = a.access;
  u.form = a.form;
  u.recl = a.recl;
  std::string status(trimmed(a.status));
  upcase(status);
  std::string name(trimmed(a.file));
  std::FILE* fp = nullptr;
  errno = 0;
  if (status == "SCRATCH") {
    std::string tmpl = scratchdir() + "/kvelXXXXXX";
    int fd = maketemp(tmpl);
    if (fd < 0) return -fd;
    fp = ::fdopen(fd, "w+b");
    name = tmpl;
    u.scratch = true;
  } else {
    // A file that cannot be looked at (an I/O error) is not taken for a missing one.
    struct stat sb;
    const int seen = statfile(name.c_str(), sb);
    const bool exists = seen == 0;
    if (!exists && seen != ENOENT && seen != ENOTDIR && seen != ELOOP) return seen;
    if (status == "OLD" && !exists) return ENOENT;
    if (status == "NEW") {
      // Made here and now or not at all: never an existing file, nor through a link, and with
      // its permissions from the start.
      const mode_t mode = static_cast<mode_t>(a.mode & 07777);
      const int fd = a.own ? makenewrw(name, mode)
                           : openfile(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
      if (fd < 0) return -fd;
      fp = ::fdopen(fd, "w+b");
      if (!fp) {
        const int e = oserror();
        ::close(fd);
        removename(name.c_str());
        if (a.own) disown(name);
        return e;
      }
    } else if (a.readonly) {
      fp = openstream(name.c_str(), "rb");
    } else if (status == "REPLACE" || (!exists && status != "OLD")) {
      fp = openstream(name.c_str(), "w+b");
    } else {
      fp = openstream(name.c_str(), "r+b");
    }
    if (fp && a.append) std::fseek(fp, 0, SEEK_END);
  }
  if (!fp) return oserror();
  struct stat st;
  if (::fstat(::fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(fp);
    return EISDIR;
  }
  if (u.access == Access::Direct && u.recl > 0) {
    const std::size_t cap = a.blocks ? UNITBLOCK : RECBLOCK, n = recbytes(u);
    u.outcap = std::max(n, cap / n * n);
  }
  u.fp = fp;
  u.name = name;
  u.lastwrite = a.append;
  table()[unit] = u;
  return 0;
}

int closeunit(int unit, bool del) {
  if (isstd(unit)) {
    std::fflush(stdout);
    return 0;
  }
  Unit* u = find(unit);
  if (!u) return 0;
  int rc = sendout(*u);
  errno = 0;
  if (std::fflush(u->fp) != 0 && rc == 0) rc = cutback(*u, oserror());
  errno = 0;
  if (std::fclose(u->fp) != 0 && rc == 0) rc = oserror();
  if (del || u->scratch) removename(u->name.c_str());
  table().erase(unit);
  return rc;
}

bool unitopen(int unit) { return isstd(unit) || find(unit) != nullptr; }

std::string unitfile(int unit) {
  if (unit == 5) return "stdin";
  if (unit == 6) return "stdout";
  Unit* u = find(unit);
  return u ? u->name : std::string();
}

int readline(int unit, std::string& line) {
  line.clear();
  LineTake t{line};
  if (unit == 5) {
    // The prompt goes out before the answer is awaited.
    errno = 0;
    if (std::fflush(stdout) != 0) failed(6, oserror());
    bool ended = false;
    int rc = readstream(stdin, t, ended);
    if (!ended) std::clearerr(stdin);  // after an end of input the terminal may go on
    if (rc != IOEOF) ++stdinlines;
    return rc;
  }
  if (unit == 6) return EBADF;
  Unit* u = find(unit);
  if (!u) return EBADF;
  turn(*u, false);
  u->ended = false;
  if (u->regular < 0) {
    struct stat st;
    u->regular = ::fstat(::fileno(u->fp), &st) == 0 && S_ISREG(st.st_mode);
  }
  int rc = u->regular ? readahead(*u, t) : readstream(u->fp, t, u->ended);
  if (rc != IOEOF) ++u->lines;
  return rc;
}

int readtext(int unit, std::string& line) {
  const int rc = readline(unit, line);
  if (rc == 0 && !line.empty() && line.back() == '\r') line.pop_back();
  return rc;
}

int linesread(int unit) {
  if (unit == 5) return stdinlines;
  Unit* u = find(unit);
  return u ? u->lines : 0;
}

std::string readfault(int unit, int status) {
  std::string where = "Line " + std::to_string(linesread(unit)) + " of " +
                      (unit == 5 ? std::string("the standard input") : unitfile(unit));
  if (status == IOLONG) return where + " is longer than " + std::to_string(LINEMAX) + " characters";
  return where + " cannot be read: " + std::strerror(status);
}

bool lineended(int unit) {
  Unit* u = find(unit);
  return u ? u->ended : true;
}

namespace {
std::string unsaid;  // the line of beforefailure()
}  // namespace

void beforefailure(std::string line) { unsaid = std::move(line); }

void sayunsaid() {
  if (unsaid.empty()) return;
  const std::string line = std::move(unsaid);
  unsaid.clear();
  writeline(6, line);
}

int writetext(int unit, std::string_view text) {
  std::FILE* fp;
  if (unit == 6) {
    if (!unsaid.empty() && text.starts_with(" *** ERROR")) sayunsaid();
    fp = stdout;
  } else if (unit == 5) {
    return EBADF;
  } else {
    Unit* u = find(unit);
    if (!u) return EBADF;
    if (u->access == Access::Direct) {
      // Where the record transferred last ends, after the records held.
      int rc = sendout(*u);
      if (rc == 0) rc = writeallat(::fileno(u->fp), text.data(), text.size(), u->pos);
      if (rc != 0) return failed(unit, rc);
      u->pos += static_cast<long long>(text.size());
      return 0;
    }
    turn(*u, true);
    fp = u->fp;
  }
  errno = 0;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), fp) != text.size()) return failed(unit, oserror());
  // The terminal's stream keeps the error of a write that failed while it sent its buffer out.
  if (unit == 6 && std::ferror(stdout)) return failed(unit, oserror());
  return 0;
}

int writeline(int unit, std::string_view line) {
  int rc = writetext(unit, line);
  if (rc == 0) rc = writetext(unit, "\n");
  if (rc == 0 && unit != 6) {
    Unit* u = find(unit);
    errno = 0;
    if (u && std::fflush(u->fp) != 0) rc = failed(unit, oserror());
  }
  return rc;
}

int rewindunit(int unit) {
  Unit* u = find(unit);
  if (!u) return 0;
  sendout(*u);
  std::fflush(u->fp);
  std::rewind(u->fp);
  u->fdat = -1;
  u->apos = u->aend = 0;
  u->lines = 0;
  u->lastwrite = false;
  return 0;
}

int readrec(int unit, int rec, void* buf) {
  Unit* u = find(unit);
  if (!u || u->recl <= 0 || rec < 1) return EBADF;
  if (int rc = sendout(*u); rc != 0) return rc;
  const long long off = static_cast<long long>(rec - 1) * u->recl;
  const std::size_t n = recbytes(*u);
  std::size_t got = 0;
  // A failed read is an error; only a clean end is the end, and a part record is neither.
  if (int rc = fetch(*u, off, static_cast<char*>(buf), n, got); rc != 0) return rc;
  if (got < n) return got == 0 ? IOEOF : EIO;
  u->pos = off + static_cast<long long>(n);
  return 0;
}

int writerec(int unit, int rec, const void* buf) {
  if (int rc = putrec(unit, rec, buf); rc != 0) return rc;
  return flushunit(unit);
}

int unitrecl(int unit) {
  Unit* u = find(unit);
  return u ? u->recl : 0;
}

int recordcount(int unit) {
  Unit* u = find(unit);
  if (!u || u->recl <= 0) return 0;
  sendout(*u);
  long long sz = filesize(u->name);
  return sz < 0 ? 0 : static_cast<int>(sz / u->recl);
}

void flushall() {
  errno = 0;
  if (std::fflush(stdout) != 0) failed(6, oserror());
  for (auto& [n, u] : table()) {
    sendout(u);
    std::fflush(u.fp);
  }
}

void closeall() {
  std::fflush(stdout);
  while (!table().empty()) closeunit(table().begin()->first);
}

int putrec(int unit, int rec, const void* buf) {
  Unit* u = find(unit);
  if (!u || u->recl <= 0 || rec < 1) return EBADF;
  const long long off = static_cast<long long>(rec - 1) * u->recl;
  const std::size_t n = recbytes(*u);
  // The records held go out before one that does not follow them or would not fit.
  if (!u->out.empty() && (off != u->outat + static_cast<long long>(u->out.size()) || u->out.size() + n > u->outcap)) {
    if (int rc = sendout(*u); rc != 0) return rc;
  }
  if (u->out.empty()) {
    u->outat = off;
    u->out.reserve(u->outcap);
  }
  const char* c = static_cast<const char*>(buf);
  u->out.insert(u->out.end(), c, c + n);
  u->pos = off + static_cast<long long>(n);
  return 0;
}

int flushunit(int unit, bool sync) {
  if (isstd(unit)) {
    errno = 0;
    return std::fflush(stdout) == 0 ? 0 : failed(6, oserror());
  }
  Unit* u = find(unit);
  if (!u) return EBADF;
  if (int rc = sendout(*u); rc != 0) return rc;
  errno = 0;
  if (std::fflush(u->fp) != 0) return cutback(*u, oserror());
  // Devices and pipes that cannot be synchronised hold nothing to lose.
  if (sync) {
    errno = 0;
    if (int rc = syncfile(::fileno(u->fp)); rc != 0) return rc;
  }
  return 0;
}

int redirectunit(int unit, int fd) {
  Unit* u = find(unit);
  if (!u || isstd(unit)) return EBADF;
  if (int rc = sendout(*u); rc != 0) return rc;
  errno = 0;
  if (std::fflush(u->fp) != 0) return cutback(*u, oserror());
  std::FILE* fp = ::fdopen(fd, "r+b");
  if (!fp) return oserror();
  std::fclose(u->fp);
  u->fp = fp;
  u->fdat = -1;
  u->lastwrite = false;
  u->apos = u->aend = 0;
  return 0;
}

void onwritefail(int unit, WriteFail handler) {
  if (unit == 6) {
    watches()[6] = FailWatch{"stdout", handler};
    return;
  }
  Unit* u = find(unit);
  if (!u) return;
  watches()[unit] = FailWatch{u->name, handler};
}

std::string ioreason(int status) {
  if (status == 0) return "no error";
  if (status < 0) return "end of file";
  return std::strerror(status);
}

int renamefile(std::string_view from, std::string_view to) {
  return renameto(std::string(from).c_str(), std::string(to).c_str());
}

int removefile(std::string_view name) {
  return removename(std::string(name).c_str());
}

std::string replacedfile(std::string_view name) {
  const std::string file(name);
  struct stat st;
  if (statname(file.c_str(), st) != 0 || !S_ISLNK(st.st_mode)) return file;
  return realname(file.c_str());
}

int keepmode(int unit, std::string_view from) {
  Unit* u = find(unit);
  if (!u) return EBADF;
  struct stat st;
  if (statfile(std::string(from).c_str(), st) != 0) return 0;
  if (::fchmod(::fileno(u->fp), st.st_mode & 07777) != 0) return oserror();
  return 0;
}

int keepattrs(int unit, std::string_view from) {
  Unit* u = find(unit);
  if (!u) return EBADF;
  return copyattrs(::fileno(u->fp), std::string(from).c_str());
}

int keepowner(int unit, std::string_view from) {
  Unit* u = find(unit);
  if (!u) return EBADF;
  struct stat want, have;
  if (int rc = statfile(std::string(from).c_str(), want); rc != 0) return rc;
  if (::fstat(::fileno(u->fp), &have) != 0) return oserror();
  if (want.st_uid == have.st_uid && want.st_gid == have.st_gid) return 0;
  if (::fchown(::fileno(u->fp), want.st_uid, want.st_gid) != 0) return oserror();
  return 0;
}

void getunit(int& unit) {
  if (unit < 11 || unit > 90) unit = 11;
  while (unitopen(unit)) ++unit;
}

void flgchk(int ierr, int unit) {
  fmtwrite(6, "(A,I4,A,I3)", " Runtime error number", ierr, " on unit", unit);
  stop();
}

int reclen(int n) { return 4 * n; }

}  // namespace kvel
