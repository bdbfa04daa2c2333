#include "store/beforeimage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "runtime/format.hpp"
#include "runtime/ownfiles.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"

namespace kvel {

namespace {

constexpr std::string_view IMAGE = ".before";  // the experiment file's copy, and a kept reflection file
constexpr std::string_view ABSENT = ".absent";  // the mark of a reflection file there was not
constexpr std::string_view RECORD = ".step";    // the run's record of its step
constexpr std::string_view HELD = ".held";      // a second name of the experiment file during the step
constexpr std::string_view MAGIC = "KVEL data step 1";

// A reflection file of the step: its name, the file it stands for (the file a link leads
// to), the name of what keeps it, and for a kept file its size.
struct Kept {
  std::string file;
  std::string target;
  std::string mark;
  bool existed = false;
  long long size = 0;
  bool ownmark = true;  // the mark is the run's own (the next run's repair proves it)
};

// The step in progress. Every name and text is made before the step is armed, so that the
// end step below, in a signal handler too, only reads them.
struct Step {
  std::string exp;     // the experiment file
  std::string image;   // its before-image
  std::string record;  // the run's record
  std::string held;    // the experiment file's second name, "" when it has none
  std::string dir;     // their folder
  std::vector<std::string> dirs;  // every folder the step changes, the experiment's first
  std::vector<Kept> kept;
  std::string runid;      // the run's identity: boot, process, time
  std::string committed;  // the record as it is rewritten at the commit
  std::string undone;     // the line said when the files are put back
  std::string stuck;      // the line said when they could not be
};
Step step;

// 0 no step; ARMED the before-image is in place; COMMITTED the record says so, the kept files not yet removed.
constexpr int ARMED = 1, COMMITTED = 2;
volatile std::sig_atomic_t state = 0;

std::uint64_t fnv(std::uint64_t h, const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
  return h;
}
constexpr std::uint64_t FNV0 = 14695981039346656037ull;

std::string hex(std::uint64_t v) {
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
  return b;
}

// --- async-signal-safe steps -------------------------------------------------------------

int syncdir(const char* dir) {
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return rc;
}

int syncdirs(const Step& s) {
  int first = 0;
  for (const std::string& d : s.dirs)
    if (int rc = syncdir(d.c_str()); rc != 0 && first == 0) first = rc;
  return first;
}

int writeall(int fd, const char* p, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : EIO;
    done += w;
  }
  return 0;
}

// Copies the whole file FROM over the file TO (truncated to the size copied) and stores TO
// on its device; FLAGS are those TO is opened with. SUM, when given, gets the checksum of
// the bytes and SIZE their count. 0 or the error number.
int copyover(const char* from, const char* to, int flags, mode_t mode, std::uint64_t* sum = nullptr,
             off_t* copied = nullptr) {
  static char buf[1 << 16];
  const int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = ::open(to, flags | O_WRONLY | O_CLOEXEC, mode);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  int rc = 0;
  off_t size = 0;
  std::uint64_t h = FNV0;
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) rc = errno;
    if (n <= 0) break;
    if (sum) h = fnv(h, buf, n);
    if ((rc = writeall(out, buf, n)) != 0) break;
    size += n;
  }
  if (rc == 0 && ::ftruncate(out, size) != 0) rc = errno;
  if (rc == 0 && ::fsync(out) != 0) rc = errno;
  if (::close(out) != 0 && rc == 0) rc = errno;
  ::close(in);
  if (sum) *sum = h;
  if (copied) *copied = size;
  return rc;
}

// The checksum and size of the bytes of the file NAME, opened with FLAGS added. 0 or the
// error number.
int checksum(const std::string& name, int flags, std::uint64_t& sum, long long& size) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return errno;
  static char buf[1 << 16];
  sum = FNV0;
  size = 0;
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) {
      sum = fnv(sum, buf, n);
      size += n;
    }
  const int rc = n < 0 ? errno : 0;
  ::close(fd);
  return rc;
}

// Puts the reflection files back (each step of it can be taken again), then the experiment
// file; with the folders stored, the marks and the before-image go, and the record last: a
// put-back cut short is done again whole, and a record without its image means the files
// are as they were.
int putback(const Step& s) {
  for (const Kept& k : s.kept) {
    if (k.existed) {
      // A file never replaced is still the kept one, and a rename between two names of one
      // file does nothing: the kept name is then only removed.
      struct stat a, b;
      if (!k.ownmark || ::lstat(k.mark.c_str(), &a) != 0) continue;
      const bool same = ::lstat(k.target.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
      if (same ? ::unlink(k.mark.c_str()) != 0 : ::rename(k.mark.c_str(), k.target.c_str()) != 0) {
        if (errno != ENOENT) return errno;
      }
    } else if (::unlink(k.file.c_str()) != 0 && errno != ENOENT) {
      return errno;
    }
  }
  if (int rc = copyover(s.image.c_str(), s.exp.c_str(), 0, 0); rc != 0) return rc;
  if (int rc = syncdirs(s); rc != 0) return rc;
  for (const Kept& k : s.kept)
    if (!k.existed && k.ownmark) ::unlink(k.mark.c_str());
  if (::unlink(s.image.c_str()) != 0 && errno != ENOENT) return errno;
  syncdirs(s);
  if (::unlink(s.record.c_str()) != 0 && errno != ENOENT) return errno;
  if (int rc = syncdir(s.dir.c_str()); rc != 0) return rc;
  if (!s.held.empty()) ::unlink(s.held.c_str());
  return 0;
}

// Past the commit: the before-image and the kept files go, then the record.
void dropkept(const Step& s) {
  ::unlink(s.image.c_str());
  for (const Kept& k : s.kept)
    if (k.ownmark) ::unlink(k.mark.c_str());
  syncdirs(s);
  ::unlink(s.record.c_str());
  syncdir(s.dir.c_str());
  if (!s.held.empty()) ::unlink(s.held.c_str());
}

void saw(const std::string& line) { writeall(1, line.data(), line.size()); }

// Every end of the run: a step not committed is put back, a committed one's kept files go.
// The run's own new files are removed first, while the record still names the step.
void endstep(bool insignal) {
  if (state == ARMED) {
    if (!insignal) std::fflush(stdout);
    removeown();
    const int rc = putback(step);
    // After an interrupt the terminal is in the middle of a line (the echoed ^C).
    if (insignal) saw("\n");
    saw(rc == 0 ? step.undone : step.stuck);
  } else if (state == COMMITTED) {
    dropkept(step);
  }
  state = 0;
}

// --- the record --------------------------------------------------------------------------

std::string folder(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
}

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i)
    s += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return s;
}

std::string bootid() {
  std::string id;
  if (std::FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
    char b[64] = {};
    if (std::fgets(b, sizeof b, f)) id = b;
    std::fclose(f);
  }
  while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
  return id.empty() ? "-" : id;
}

// What the record proves of the experiment file and of the step.
struct Proof {
  unsigned long long dev = 0, ino = 0;
  bool held = false;  // the experiment file has its second name: the proof that it is the one
  long long size = 0;
  std::string sum;
  std::string runid;
  bool committed = false;
  std::vector<Kept> kept;
};

std::string recordtext(const Proof& p, unsigned uid) {
  std::string t = std::string(MAGIC) + "\n";
  t += "exp " + std::to_string(p.dev) + " " + std::to_string(p.ino) + " " + std::to_string(p.size) + " " + p.sum +
       (p.held ? " held" : " unheld") + "\n";
  t += "run " + std::to_string(uid) + " " + p.runid + "\n";
  t += std::string("state ") + (p.committed ? "committed" : "armed") + "\n";
  for (const Kept& k : p.kept)
    t += std::string("keep ") + (k.existed ? "before " : "absent ") + std::to_string(k.size) + "\t" + k.file + "\t" +
         k.target + "\t" + k.mark + "\n";
  return t + "end " + hex(fnv(FNV0, t.data(), t.size())) + "\n";
}

std::vector<std::string> fields(const std::string& line, char sep) {
  std::vector<std::string> f;
  std::size_t at = 0;
  for (;;) {
    const std::size_t next = line.find(sep, at);
    f.push_back(line.substr(at, next - at));
    if (next == std::string::npos) return f;
    at = next + 1;
  }
}

// The record's text read back; false when it is not one this system writes whole.
bool parserecord(const std::string& text, Proof& p, unsigned& uid) {
  const std::size_t endat = text.rfind("end ");
  if (endat == std::string::npos || text.back() != '\n' || (endat > 0 && text[endat - 1] != '\n')) return false;
  if (text.substr(endat) != "end " + hex(fnv(FNV0, text.data(), endat)) + "\n") return false;
  std::vector<std::string> lines = fields(text.substr(0, endat), '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() < 4 || lines[0] != MAGIC) return false;
  char sum[32] = {}, runid[200] = {}, st[16] = {}, held[16] = {};
  if (std::sscanf(lines[1].c_str(), "exp %llu %llu %lld %20s %15s", &p.dev, &p.ino, &p.size, sum, held) != 5)
    return false;
  p.held = std::string(held) == "held";
  if (std::sscanf(lines[2].c_str(), "run %u %190s", &uid, runid) != 2) return false;
  if (std::sscanf(lines[3].c_str(), "state %15s", st) != 1) return false;
  p.sum = sum;
  p.runid = runid;
  p.committed = std::string(st) == "committed";
  for (std::size_t i = 4; i < lines.size(); ++i) {
    const std::vector<std::string> f = fields(lines[i], '\t');
    char kind[16] = {};
    Kept k;
    if (f.size() != 4 || std::sscanf(f[0].c_str(), "keep %15s %lld", kind, &k.size) != 2) return false;
    k.existed = std::string(kind) == "before";
    k.file = f[1];
    k.target = f[2];
    k.mark = f[3];
    p.kept.push_back(k);
  }
  return true;
}

// Writes TEXT to the new file NAME (made exclusively, the run's own until it is in place)
// and stores it on its device. 0 or the error number; on an error the file is not there (a
// file that was in the way is no file of this run's and stays).
int writenew(const std::string& name, const std::string& text) {
  int fd = -1;
  {
    SignalsHeld held;
    fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ownfile(name);
  }
  if (fd < 0) return errno;
  int rc = writeall(fd, text.data(), text.size());
  if (rc == 0 && ::fsync(fd) != 0) rc = errno;
  if (::close(fd) != 0 && rc == 0) rc = errno;
  if (rc != 0) {
    ::unlink(name.c_str());
    disown(name);
  }
  return rc;
}

// Puts the new file TEMP in place as NAME, which must not exist: a file under that name is
// never replaced. 0 or the error number (EEXIST for a name in the way).
int putnew(const std::string& temp, const std::string& name) {
  SignalsHeld held;
  int rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  if (rc == EINVAL || rc == ENOSYS) {
    // A file system that cannot rename without replacing: a second name, then the first removed.
    rc = ::link(temp.c_str(), name.c_str()) == 0 ? 0 : errno;
    ::unlink(temp.c_str());
  } else if (rc != 0) {
    ::unlink(temp.c_str());
  }
  disown(temp);
  return rc;
}

// --- the step ----------------------------------------------------------------------------

[[noreturn]] void cannotkeep(const std::string& what, const std::string& why) {
  say(" *** ERROR - " + what + " cannot be kept before it is changed: " + why + "; nothing is changed");
  stop();
}

std::string inway(const std::string& name) { return name + " is in the way (it is no file of this run's)"; }

// Undoes what begin() made before the step was armed: the first MARKS kept files and what
// S names (an image only once the run has put it in place).
void unkeep(Step s, std::size_t marks) {
  s.kept.resize(marks);
  dropkept(s);
}

// Before the step: the record, stored; then the kept reflection files and the before-image,
// each made exclusively, and stored: from then on the step is armed.
void begin(int iuexp, const std::vector<std::string>& files, std::string_view undone) {
  Step s;
  s.exp = unitfile(iuexp);
  // The image's name is the step's only once the run has put its copy there: until then a
  // file of that name is no file of this run's, and an undo leaves it.
  const std::string image = s.exp + std::string(IMAGE);
  s.record = s.exp + std::string(RECORD);
  s.held = s.exp + std::string(HELD);
  s.dir = folder(s.exp);
  s.dirs.push_back(s.dir);
  Proof p;
  for (const std::string& f : files) {
    struct stat st;
    Kept k;
    k.file = f;
    k.target = f;
    if (::lstat(f.c_str(), &st) == 0) {
      // A link is kept where it leads; one that leads nowhere is refused by the step itself.
      k.target = replacedfile(f);
      if (k.target.empty() || ::lstat(k.target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      k.existed = true;
      k.size = st.st_size;
    }
    k.mark = k.target + std::string(k.existed ? IMAGE : ABSENT);
    for (const std::string* n : {&k.file, &k.target})
      if (n->find_first_of("\t\n") != std::string::npos) cannotkeep("The reflection file " + f, "its name holds a tab or a line end");
    if (std::find(s.dirs.begin(), s.dirs.end(), folder(k.target)) == s.dirs.end()) s.dirs.push_back(folder(k.target));
    s.kept.push_back(k);
  }
  p.kept = s.kept;
  s.undone = std::string(undone) + "\n";
  s.stuck = " *** ERROR - The experiment file " + s.exp +
            " could not be put back as it was before this run changed it: the next run on it will do so\n";
  const std::string expname = "The experiment file " + s.exp;

  if (int rc = flushunit(iuexp, true); rc != 0) cannotkeep(expname, ioreason(rc));
  struct stat st;
  if (::stat(s.exp.c_str(), &st) != 0) cannotkeep(expname, ioreason(errno));
  const mode_t mode = st.st_mode & 0666;
  p.dev = st.st_dev;
  p.ino = st.st_ino;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  s.runid = bootid() + "/" + std::to_string(::getpid()) + "/" + std::to_string(now.tv_sec) + "." +
            std::to_string(now.tv_nsec);
  p.runid = s.runid;
  // The checksum of the file the image will copy, read first: the record is stored before
  // anything it names is made.
  {
    std::uint64_t sum = 0;
    if (int rc = checksum(s.exp, 0, sum, p.size); rc != 0) cannotkeep(expname, ioreason(rc));
    p.sum = hex(sum);
  }
  // From the first file the step makes to its arming no signal ends the run: an end there
  // leaves only what the next run clears.
  SignalsHeld held;
  // The experiment file's second name ties the record to this very file wherever the folder
  // is; where a second name cannot be made (another device behind a link), its device and
  // inode do.
  {
    const int rc = ::linkat(AT_FDCWD, s.exp.c_str(), AT_FDCWD, s.held.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    if (rc == EEXIST) cannotkeep(expname, inway(s.held));
    if (rc == 0) {
      p.held = true;
      if (int e = syncdir(s.dir.c_str()); e != 0) {
        ::unlink(s.held.c_str());
        cannotkeep(expname, ioreason(e));
      }
    } else {
      s.held.clear();
    }
  }
  const std::string armed = recordtext(p, ::geteuid());
  p.committed = true;
  s.committed = recordtext(p, ::geteuid());

  const std::string rectemp = tempname(s.record);
  if (int rc = writenew(rectemp, armed); rc != 0) {
    if (!s.held.empty()) ::unlink(s.held.c_str());
    cannotkeep(expname, ioreason(rc));
  }
  if (int rc = putnew(rectemp, s.record); rc != 0) {
    if (!s.held.empty()) ::unlink(s.held.c_str());
    cannotkeep(expname, rc == EEXIST ? inway(s.record) : ioreason(rc));
  }
  if (int rc = syncdir(s.dir.c_str()); rc != 0) {
    unkeep(s, 0);
    cannotkeep(expname, ioreason(rc));
  }

  for (std::size_t i = 0; i < s.kept.size(); ++i) {
    const Kept& k = s.kept[i];
    int rc = 0;
    if (k.existed) {
      rc = ::link(k.target.c_str(), k.mark.c_str()) == 0 ? 0 : errno;
    } else {
      const int fd = ::open(k.mark.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) {
        rc = errno;
      } else {
        const std::string id = s.runid + "\n";
        rc = writeall(fd, id.data(), id.size());
        if (rc == 0 && ::fsync(fd) != 0) rc = errno;
        if (::close(fd) != 0 && rc == 0) rc = errno;
        if (rc != 0) ::unlink(k.mark.c_str());
      }
    }
    if (rc != 0) {
      unkeep(s, i);
      cannotkeep("The reflection file " + k.file, rc == EEXIST ? inway(k.mark) : ioreason(rc));
    }
  }
  int rc = syncdirs(s);
  const std::string temp = tempname(image);
  std::uint64_t sum = 0;
  off_t size = 0;
  std::string way = image;  // the name in the way when a file cannot be made exclusively
  if (rc == 0) {
    {
      SignalsHeld inner;
      ownfile(temp);
    }
    rc = copyover(s.exp.c_str(), temp.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW, mode, &sum, &size);
    // The file cannot have changed under the run's lock; a copy that differs is not taken.
    if (rc == 0 && (hex(sum) != p.sum || size != p.size)) rc = EIO;
    if (rc == 0) {
      rc = putnew(temp, image);
      if (rc == 0) s.image = image;
    } else {
      // A name in the way is no file of this run's: only a copy the run made is removed.
      if (rc != EEXIST) ::unlink(temp.c_str());
      disown(temp);
      way = temp;
    }
  }
  if (rc == 0) rc = syncdir(s.dir.c_str());
  if (rc != 0) {
    unkeep(s, s.kept.size());
    cannotkeep(expname, rc == EEXIST ? inway(way) : ioreason(rc));
  }
  step = std::move(s);
  atrunend(endstep);
  state = ARMED;
}

// The commit: the experiment file and the folders (the renames of reflection files) stored,
// then the record rewritten as committed and stored; the kept files and the record go after.
void commit(int iuexp) {
  int rc = flushunit(iuexp, true);
  if (rc == 0) rc = syncdirs(step);
  if (rc != 0) {
    say(" *** ERROR - The experiment file " + step.exp + " could not be stored: " + ioreason(rc));
    stop();
  }
  const std::string temp = tempname(step.record);
  rc = writenew(temp, step.committed);
  SignalsHeld held;
  if (rc == 0 && ::rename(temp.c_str(), step.record.c_str()) != 0) {
    rc = errno;
    ::unlink(temp.c_str());
  }
  disown(temp);
  if (rc != 0) {
    say(" *** ERROR - The record " + step.record + " of the run could not be stored: " + ioreason(rc));
    stop();
  }
  // From the rename on the step is committed, stored or not: a record that does not reach
  // the device leaves the armed one, and the next run puts the files back whole.
  state = COMMITTED;
  syncdir(step.dir.c_str());
  dropkept(step);
  state = 0;
}

// --- the next run's repair ---------------------------------------------------------------

// Why the file NAME (lstat into ST) is not a file this user's run made, or "".
std::string notown(const std::string& name, struct stat& st) {
  if (::lstat(name.c_str(), &st) != 0) return "it cannot be looked at: " + ioreason(errno);
  if (S_ISLNK(st.st_mode)) return "it is a link";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_uid != ::geteuid()) return "it belongs to another user";
  if (st.st_nlink != 1) return "it has other links";
  return "";
}

[[noreturn]] void nottaken(const std::string& name, const std::string& as, const std::string& why) {
  say(" *** ERROR - " + name + " is not taken as " + as + ": " + why +
      "; nothing is changed, and it is left as it is: move it away, then run again");
  stop();
}

bool readall(const std::string& name, std::string& text) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buf[1 << 14];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buf, n);
  ::close(fd);
  return n == 0;
}

// Whether this run may rename over or remove the file NAME in its folder.
bool mayreplace(const std::string& name) {
  const std::string dir = folder(name);
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return false;
  struct stat d, f;
  if (::stat(dir.c_str(), &d) != 0) return false;
  if (!(d.st_mode & S_ISVTX) || ::geteuid() == 0 || ::lstat(name.c_str(), &f) != 0) return true;
  return f.st_uid == ::geteuid() || d.st_uid == ::geteuid();
}

// The temporary reflection files NAME.Shh.tmp-<n> and NAME.Mhh.tmp-<n> beside the
// experiment file of STEM ("A." for A.EXP): their names without the ".tmp-<n>".
std::vector<std::string> reftemps(const std::string& stem) {
  std::set<std::string> found;
  const std::string dir = folder(stem);
  const std::size_t slash = stem.rfind('/');
  const std::string base = slash == std::string::npos ? stem : stem.substr(slash + 1);
  const std::string lead = slash == std::string::npos ? std::string() : stem.substr(0, slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return {};
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() < base.size() + 8 || n.compare(0, base.size(), base) != 0) continue;
    const std::string rest = n.substr(base.size());
    const bool kind = rest[0] == 'S' || rest[0] == 'M';
    const bool digits = std::isdigit(static_cast<unsigned char>(rest[1])) && std::isdigit(static_cast<unsigned char>(rest[2]));
    if (kind && digits && rest.compare(3, 5, ".tmp-") == 0) found.insert(lead + base + rest.substr(0, 3));
  }
  ::closedir(d);
  return {found.begin(), found.end()};
}

}  // namespace

DataStep::DataStep(int iuexp, const std::vector<std::string>& files, std::string_view undone) : iuexp_(iuexp) {
  begin(iuexp, files, undone);
}

void DataStep::commit() { kvel::commit(iuexp_); }

void recoverexp(std::string_view expfile) {
  Step s;
  s.exp = std::string(expfile);
  s.image = s.exp + std::string(IMAGE);
  s.record = s.exp + std::string(RECORD);
  s.held = s.exp + std::string(HELD);
  s.dir = folder(s.exp);
  s.dirs.push_back(s.dir);
  SignalsHeld held;
  // Under the run's lock every temporary file of this experiment is an earlier run's; a plot
  // scratch file is one when its run is gone.
  removeleftovers(s.image);
  removeleftovers(s.record);
  const int p = findtext(s.exp, ".EXP");
  for (const std::string& f : reftemps(p == 0 ? s.exp + "." : s.exp.substr(0, p))) removeleftovers(f);
  removegone("PLOTFL.TMP");

  struct stat st, ex;
  const bool exthere = ::stat(s.exp.c_str(), &ex) == 0;
  // The second name of the experiment file is this very file.
  const bool heldhere = exthere && ::lstat(s.held.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                        st.st_dev == ex.st_dev && st.st_ino == ex.st_ino;
  if (!heldhere) s.held.clear();
  const bool imagethere = ::lstat(s.image.c_str(), &st) == 0;
  if (::lstat(s.record.c_str(), &st) != 0) {
    if (imagethere)
      nottaken(s.image, "the copy an unfinished run kept of " + s.exp,
               "no record of such a run (" + s.record + ") is beside it");
    // A second name left alone is only a name of the file.
    if (heldhere) ::unlink(s.held.c_str());
    return;
  }
  const std::string asrecord = "the record of a run on " + s.exp;
  if (std::string why = notown(s.record, st); !why.empty()) nottaken(s.record, asrecord, why);
  std::string text;
  Proof proof;
  unsigned uid = 0;
  if (st.st_size > (1 << 20) || !readall(s.record, text) || !parserecord(text, proof, uid) || uid != ::geteuid())
    nottaken(s.record, asrecord, "it is not a whole record of this system's");
  if (proof.held ? !heldhere : (!exthere || ex.st_dev != proof.dev || ex.st_ino != proof.ino))
    nottaken(s.record, asrecord, "it was made for another experiment file");
  s.kept = proof.kept;
  for (const Kept& k : s.kept) {
    if (std::find(s.dirs.begin(), s.dirs.end(), folder(k.target)) == s.dirs.end()) s.dirs.push_back(folder(k.target));
    removeleftovers(k.target);
  }

  // The image, when there, must be the copy the record names.
  bool image = false;
  if (imagethere) {
    std::string why = notown(s.image, st);
    std::uint64_t sum = 0;
    long long size = 0;
    if (why.empty() && (checksum(s.image, O_NOFOLLOW, sum, size) != 0 || size != proof.size || hex(sum) != proof.sum))
      why = "it is not the copy that the run's record " + s.record + " names";
    if (!why.empty()) nottaken(s.image, "the copy an unfinished run kept of " + s.exp, why);
    image = true;
  }
  // Which marks are the run's own: a kept file of the size it had, a second name of the file
  // it keeps or its only name; a mark of an absent file holds the run's identity (or, made
  // just before a cut, the start of it). Only those are put back or removed.
  for (Kept& k : s.kept) {
    struct stat m, t;
    k.ownmark = false;
    if (::lstat(k.mark.c_str(), &m) != 0 || !S_ISREG(m.st_mode) || m.st_uid != ::geteuid()) continue;
    if (k.existed) {
      const bool same = ::lstat(k.target.c_str(), &t) == 0 && t.st_dev == m.st_dev && t.st_ino == m.st_ino;
      k.ownmark = m.st_size == k.size && (same || m.st_nlink == 1);
    } else {
      std::string id;
      // A mark cut short by a power cut before its identity was stored holds less of it.
      const std::string whole = proof.runid + "\n";
      k.ownmark = m.st_nlink == 1 && readall(k.mark, id) && whole.compare(0, id.size(), id) == 0;
    }
  }

  if (proof.committed || !image) {
    // The old copies: kept files that are no longer the reflection file (a second name of a
    // file never replaced is only a name).
    std::vector<std::string> old;
    for (const Kept& k : s.kept) {
      struct stat m, t;
      if (k.ownmark && k.existed && ::lstat(k.mark.c_str(), &m) == 0 &&
          (::lstat(k.target.c_str(), &t) != 0 || t.st_dev != m.st_dev || t.st_ino != m.st_ino))
        old.push_back(k.file);
    }
    Step d = s;
    if (!image) d.image.clear();
    dropkept(d);
    if (!proof.committed) {
      say(" *** WARNING - A run on " + s.exp + " did not finish: " + s.exp +
          " and its reflection files are as they were before it");
    } else if (old.empty()) {
      say(" *** WARNING - A run on " + s.exp + " had finished changing it: what it left is removed");
    } else {
      say(" *** WARNING - A run on " + s.exp + " had finished changing it: the old " +
          (old.size() == 1 ? "copy it kept of " + old[0] + " is" : "copies it kept of " + listed(old) + " are") +
          " removed");
    }
    return;
  }

  // Unfinished: every step of the put-back must be possible before the first is taken.
  std::vector<std::string> names{s.exp};
  std::string why;
  if (int fd = ::open(s.exp.c_str(), O_WRONLY | O_CLOEXEC); fd < 0) {
    why = s.exp + " cannot be written: " + ioreason(errno);
  } else {
    ::close(fd);
  }
  for (std::size_t i = 0; i < s.kept.size() && why.empty(); ++i) {
    const Kept& k = s.kept[i];
    struct stat m, t;
    if (k.existed) {
      // A kept file gone is one put back already: the put-back renames it in one step.
      if (::lstat(k.mark.c_str(), &m) != 0) continue;
      if (!k.ownmark) {
        why = k.mark + " is not the copy of " + k.file + " that the run kept";
      } else if (::lstat(k.target.c_str(), &t) != 0 || t.st_dev != m.st_dev || t.st_ino != m.st_ino) {
        if (!mayreplace(k.target)) why = k.target + " cannot be replaced";
        names.push_back(k.file);
      }
    } else if (::lstat(k.file.c_str(), &t) == 0) {
      if (!mayreplace(k.file)) why = k.file + " cannot be removed";
      names.push_back(k.file);
    }
  }
  const bool one = names.size() == 1;
  if (why.empty()) {
    if (int rc = putback(s); rc != 0) why = ioreason(rc);
  }
  if (!why.empty()) {
    say(" *** ERROR - A run on " + s.exp + " did not finish, and " + listed(names) +
        (one ? " cannot be put back as it was" : " cannot be put back as they were") + " before it: " + why);
    stop();
  }
  say(" *** WARNING - A run on " + s.exp + " did not finish: " + listed(names) +
      (one ? " is put back as it was before it changed it" : " are put back as they were before it changed them"));
}

}  // namespace kvel
