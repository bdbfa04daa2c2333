#include "store/beforeimage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "runtime/format.hpp"
#include "runtime/fsys.hpp"
#include "runtime/ownfiles.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/isam.hpp"

namespace kvel {

namespace {

constexpr std::string_view IMAGE = ".before";  // the experiment file's image, and a kept reflection file
constexpr std::string_view RECORD = ".step";    // the run's record of its step
constexpr std::string_view LOG = ".step.log";   // the step's log of the records it writes
constexpr std::size_t EXPLIMIT = 1 << 24;       // more than an experiment file of MAXISAMREC records
constexpr std::string_view MAGIC = "KVEL data step 2";

// The size and checksum of a file's bytes; a size of -1: no such file.
struct Sum {
  long long size = -1;
  std::uint64_t sum = 0;
  bool operator==(const Sum&) const = default;
};

// A reflection file of the step: its name, its link's text ("" for a file that is no link),
// the file it stands for (where the link leads), its kept copy, and its bytes before the step
// and, once committed, after it.
struct Kept {
  std::string file;
  std::string link;
  std::string target;
  std::string mark;
  bool existed = false;
  Sum old, now;
};

// The step in progress. Every name and text is made before the step is armed, so that the
// end step below, in a signal handler too, only reads them.
struct Step {
  std::string exp;     // the experiment file
  std::string image;   // its image
  std::string record;  // the run's record
  std::string log;     // the step's log of the experiment file's records
  int logfd = -1;      // open on the log while the step writes it
  bool logged = false;  // the log is the step's, to be removed with the record
  std::string dir;     // their folder
  std::vector<std::string> dirs;  // every folder the step changes, the experiment's first
  std::vector<Kept> kept;
  std::size_t marks = 0;  // the kept copies in place (the first MARKS of KEPT that existed)
  bool imaged = false;    // the image is in place
  unsigned uid = 0;
  std::uint64_t nonce = 0;
  std::string runid;  // boot, process, time
  unsigned long long dev = 0, ino = 0;
  Sum expold, expnew;
  bool committed = false;
  std::string undone;  // the line said when the files are put back
  std::string stuck;   // the line said when they could not be
};
Step step;

// 0 no step; ARMED the image is in place; COMMITTED the record says so, the kept files not yet removed.
constexpr int ARMED = 1, COMMITTED = 2;
volatile std::sig_atomic_t state = 0;

// --- async-signal-safe steps -------------------------------------------------------------

int syncdirs(const Step& s) {
  int first = 0;
  for (const std::string& d : s.dirs)
    if (int rc = syncfolder(d.c_str()); rc != 0 && first == 0) first = rc;
  return first;
}

int gone(int rc) { return rc == 0 || errno == ENOENT ? 0 : errno; }

// The end of the step's files once X and every F hold what they should: the image, the log and
// the kept copies go, the folders are stored, and the record goes last (I7).
int dropkept(const Step& s) {
  int rc = s.imaged ? gone(::unlink(s.image.c_str())) : 0;
  if (s.logged)
    if (int e = gone(::unlink(s.log.c_str())); e != 0 && rc == 0) rc = e;
  std::size_t n = 0;
  for (const Kept& k : s.kept)
    if (k.existed && n++ < s.marks)
      if (int e = gone(::unlink(k.mark.c_str())); e != 0 && rc == 0) rc = e;
  if (rc == 0) rc = syncdirs(s);
  if (rc == 0) rc = gone(::unlink(s.record.c_str()));
  if (rc == 0) rc = syncfolder(s.dir.c_str());
  return rc;
}

// Whether the names A and B are of one file: the run's own second names, which it made itself.
bool onefile(const char* a, const char* b) {
  struct stat x, y;
  return ::lstat(a, &x) == 0 && ::lstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// The run's own put-back: each kept copy renamed over the file it stands for (a second name
// of a file never replaced is only removed, with the other kept copies after), each file
// that was not there removed, the image copied over X; then stored, and the rest dropped.
// A put-back cut short is done again whole by the next run (I5).
int putback(const Step& s) {
  std::size_t n = 0;
  for (const Kept& k : s.kept) {
    if (!k.existed) {
      if (int rc = gone(::unlink(k.target.c_str())); rc != 0) return rc;
    } else if (n++ < s.marks && !onefile(k.mark.c_str(), k.target.c_str())) {
      if (int rc = gone(::rename(k.mark.c_str(), k.target.c_str())); rc != 0) return rc;
    }
  }
  if (s.imaged)
    if (int rc = copyfile(s.image.c_str(), s.exp.c_str(), 0, 0); rc != 0) return rc;
  if (int rc = syncdirs(s); rc != 0) return rc;
  return dropkept(s);
}

void saw(const std::string& line) { writeall(1, line.data(), line.size()); }

// The end of the log's writing, at the commit or the put-back (signal-safe).
void stoplog(Step& s) {
  watchrecords(0, nullptr);
  if (s.logfd >= 0) ::close(s.logfd);
  s.logfd = -1;
}

// Every end of the run: a step not committed is put back, a committed one's kept files go.
// The run's own new files are removed first, while the record still names the step.
void endstep(bool insignal) {
  if (state == ARMED) {
    stoplog(step);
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

// --- names and the record ----------------------------------------------------------------

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i)
    s += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return s;
}

// NAME relative to the folder DIR of the experiment file, and back (I4).
std::string relative(const std::string& dir, const std::string& name) {
  return dir != "." && name.compare(0, dir.size() + 1, dir + "/") == 0 ? name.substr(dir.size() + 1) : name;
}
std::string infolder(const std::string& dir, const std::string& rel) {
  return dir == "." || rel.empty() || rel[0] == '/' ? rel : dir + "/" + rel;
}

std::string linktext(const std::string& name) {
  char b[PATH_MAX];
  const ssize_t n = ::readlink(name.c_str(), b, sizeof b - 1);
  return n > 0 ? std::string(b, static_cast<std::size_t>(n)) : std::string();
}

// Where the link NAME with the text TEXT leads, its folder resolved now: the place of a file
// it led to that the step removed can still be told.
std::string leadsto(const std::string& name, const std::string& text) {
  if (std::string t = replacedfile(name); !t.empty()) return t;
  const std::string to = text[0] == '/' ? text : folderof(name) + "/" + text;
  char* real = ::realpath(folderof(to).c_str(), nullptr);
  if (!real) return std::string();
  std::string t = std::string(real) + "/" + to.substr(to.rfind('/') + 1);
  std::free(real);
  return t;
}

std::string bootid() {
  std::string id;
  if (readall("/proc/sys/kernel/random/boot_id", id, 64) != 0) id.clear();
  while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
  return id.empty() ? "-" : id;
}

std::string sumtext(const Sum& s) { return std::to_string(s.size) + " " + hex16(s.sum); }

std::string recordtext(const Step& s, bool committed) {
  std::string t = std::string(MAGIC) + "\n";
  t += "run " + std::to_string(s.uid) + " " + hex16(s.nonce) + " " + s.runid + "\n";
  t += "exp " + std::to_string(s.dev) + " " + std::to_string(s.ino) + " " + sumtext(s.expold) + " " +
       sumtext(committed ? s.expnew : Sum{}) + "\n";
  t += std::string("state ") + (committed ? "committed" : "armed") + "\n";
  for (const Kept& k : s.kept)
    t += std::string("keep ") + (k.existed ? "before " : "absent ") + sumtext(k.old) + " " +
         sumtext(committed ? k.now : Sum{}) + "\t" + relative(s.dir, k.file) + "\t" + k.link + "\n";
  Checksum c;
  c.add(t.data(), t.size());
  return t + "end " + hex16(c.value()) + "\n";
}

// The log's line for the record REC of the checksum SUM: "REC SUM CHECK", CHECK from the
// line's own checksum, so that a line torn by a power cut is told (I8).
std::string logline(std::uint64_t nonce, long long rec, std::uint64_t sum) {
  const std::string body = std::to_string(rec) + " " + hex16(sum);
  Checksum c(nonce);
  c.add(body.data(), body.size());
  return body + " " + hex16(c.value()).substr(8) + "\n";
}

// The step's watcher of the experiment file: each record it writes is logged before it is
// written (I8). One write a line and no fsync: a kill loses nothing the system has, and a
// line lost (a power cut, a full disk) can only make the next run's proof fail.
void logrecord(int, int rec, const char* bytes) {
  if (step.logfd < 0) return;
  Checksum c(step.nonce);
  c.add(bytes, ISAMRECL);
  const std::string line = logline(step.nonce, rec, c.value());
  writeall(step.logfd, line.data(), line.size());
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

// The record's text read back into S (its names in S's folder); false when it is not one
// this system writes whole.
bool parserecord(const std::string& text, Step& s) {
  const std::size_t endat = text.rfind("end ");
  if (endat == std::string::npos || text.back() != '\n' || (endat > 0 && text[endat - 1] != '\n')) return false;
  Checksum c;
  c.add(text.data(), endat);
  if (text.substr(endat) != "end " + hex16(c.value()) + "\n") return false;
  std::vector<std::string> lines = fields(text.substr(0, endat), '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() < 4 || lines[0] != MAGIC) return false;
  char runid[200] = {}, st[16] = {};
  unsigned long long nonce = 0;
  if (std::sscanf(lines[1].c_str(), "run %u %llx %190s", &s.uid, &nonce, runid) != 3) return false;
  s.nonce = nonce;
  s.runid = runid;
  unsigned long long a = 0, b = 0;
  if (std::sscanf(lines[2].c_str(), "exp %llu %llu %lld %llx %lld %llx", &s.dev, &s.ino, &s.expold.size, &a,
                  &s.expnew.size, &b) != 6)
    return false;
  s.expold.sum = a;
  s.expnew.sum = b;
  if (std::sscanf(lines[3].c_str(), "state %15s", st) != 1) return false;
  s.committed = std::string(st) == "committed";
  for (std::size_t i = 4; i < lines.size(); ++i) {
    const std::vector<std::string> f = fields(lines[i], '\t');
    char kind[16] = {};
    Kept k;
    if (f.size() != 3 || std::sscanf(f[0].c_str(), "keep %15s %lld %llx %lld %llx", kind, &k.old.size, &a,
                                     &k.now.size, &b) != 5)
      return false;
    k.old.sum = a;
    k.now.sum = b;
    k.existed = std::string(kind) == "before";
    k.file = infolder(s.dir, f[1]);
    k.link = f[2];
    s.kept.push_back(k);
  }
  return true;
}

// The size and checksum of the file NAME from the step's nonce; a size of -1 for no file.
int sumof(const std::string& name, std::uint64_t nonce, Sum& s) {
  s = Sum{};
  const int rc = filesum(name.c_str(), 0, nonce, s.sum, s.size);
  if (rc == ENOENT) s = Sum{};
  return rc == ENOENT ? 0 : rc;
}

// Writes TEXT to the new file NAME (made exclusively, the run's own until it is in place)
// and stores it on its device (I2). 0 or the error number; on an error the file is not there
// (a file that was in the way is no file of this run's and stays).
int writenew(const std::string& name, const std::string& text) {
  const int fd = makenew(name, 0600);
  if (fd < 0) return -fd;
  int rc = writeall(fd, text.data(), text.size());
  if (rc == 0) rc = syncfile(fd);
  if (::close(fd) != 0 && rc == 0) rc = errno;
  if (rc != 0) {
    ::unlink(name.c_str());
    disown(name);
  }
  return rc;
}

// --- the step ----------------------------------------------------------------------------

[[noreturn]] void cannotkeep(const std::string& what, const std::string& why) {
  say(" *** ERROR - " + what + " cannot be kept before it is changed: " + why + "; nothing is changed");
  stop();
}

std::string inway(const std::string& name) { return name + " is in the way (it is no file of this run's)"; }

// Undoes what begin() made before the step was armed (what S says is in place), then stops.
[[noreturn]] void unkeep(const Step& s, const std::string& what, const std::string& why) {
  if (s.logfd >= 0) ::close(s.logfd);
  dropkept(s);
  cannotkeep(what, why);
}

// The step's log, made new once the record is stored, before anything the step changes
// (I8); the step's own until the record goes, which every end that drops the record removes.
void openlog(Step& s, const std::string& expname) {
  const int fd = makenew(s.log, 0600);
  if (fd < 0) unkeep(s, expname, fd == -EEXIST ? inway(s.log) : ioreason(-fd));
  disown(s.log);
  s.logfd = fd;
  s.logged = true;
}

// The reflection files of the step, each with its bytes before it, read before anything is
// made: the record is stored before anything it names (I1).
void keptfiles(Step& s, const std::vector<std::string>& files) {
  for (const std::string& f : files) {
    struct stat st;
    Kept k;
    k.file = f;
    k.target = f;
    if (::lstat(f.c_str(), &st) == 0) {
      // A link is kept where it leads; one that leads nowhere is refused by the step itself.
      if (S_ISLNK(st.st_mode)) k.link = linktext(f);
      k.target = replacedfile(f);
      if (k.target.empty() || ::lstat(k.target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      k.existed = true;
      if (int rc = sumof(k.target, s.nonce, k.old); rc != 0) cannotkeep("The reflection file " + f, ioreason(rc));
    }
    k.mark = k.target + std::string(IMAGE);
    for (const std::string* n : {&k.file, &k.link})
      if (n->find_first_of("\t\n") != std::string::npos)
        cannotkeep("The reflection file " + f, "its name holds a tab or a line end");
    if (std::find(s.dirs.begin(), s.dirs.end(), folderof(k.target)) == s.dirs.end()) s.dirs.push_back(folderof(k.target));
    s.kept.push_back(k);
  }
}

// A copy of the file FROM, of the bytes WANT, put in place as NAME with MODE (I2). 0 or the
// error number (EEXIST: a name in the way, WAY then names it).
int keepcopy(const std::string& from, const std::string& name, mode_t mode, const Step& s, const Sum& want,
             std::string& way) {
  const std::string temp = tempname(name);
  way = temp;
  ownfile(temp);
  Sum got;
  int rc = copyfile(from.c_str(), temp.c_str(), O_CREAT | O_EXCL, mode, s.nonce, &got.sum, &got.size);
  // The file cannot change under the run's lock; a copy that differs is not taken.
  if (rc == 0 && !(got == want)) rc = EIO;
  if (rc != 0) {
    // A name in the way is no file of this run's: only a copy the run made is removed.
    if (rc != EEXIST) ::unlink(temp.c_str());
    disown(temp);
    return rc;
  }
  way = name;
  return putnew(temp, name);
}

// Each reflection file that exists kept as F.before: a second name where the file system has
// them, else a copy (I2).
void keepeach(Step& s) {
  for (Kept& k : s.kept) {
    if (!k.existed) continue;
    std::string way = k.mark;
    int rc = ::link(k.target.c_str(), k.mark.c_str()) == 0 ? 0 : errno;
    struct stat st;
    if (nosuchcall(rc)) {
      rc = ::stat(k.target.c_str(), &st) == 0 ? keepcopy(k.target, k.mark, st.st_mode & 07777, s, k.old, way) : errno;
    }
    if (rc != 0) unkeep(s, "The reflection file " + k.file, rc == EEXIST ? inway(way) : ioreason(rc));
    ++s.marks;
  }
}

// Before the step: the record, stored; then the kept reflection files and the image, each
// made exclusively, and stored: from then on the step is armed (I1).
void begin(int iuexp, const std::vector<std::string>& files, std::string_view undone) {
  Step s;
  s.exp = unitfile(iuexp);
  s.image = s.exp + std::string(IMAGE);
  s.record = s.exp + std::string(RECORD);
  s.log = s.exp + std::string(LOG);
  s.dir = folderof(s.exp);
  s.dirs.push_back(s.dir);
  s.uid = ::geteuid();
  if (::getrandom(&s.nonce, sizeof s.nonce, 0) != static_cast<ssize_t>(sizeof s.nonce))
    s.nonce = static_cast<std::uint64_t>(std::time(nullptr)) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  s.runid = bootid() + "/" + std::to_string(::getpid()) + "/" + std::to_string(now.tv_sec) + "." +
            std::to_string(now.tv_nsec);
  keptfiles(s, files);
  s.undone = std::string(undone) + "\n";
  s.stuck = " *** ERROR - The experiment file " + s.exp +
            " could not be put back as it was before this run changed it: the next run on it will do so\n";
  const std::string expname = "The experiment file " + s.exp;

  if (int rc = flushunit(iuexp, true); rc != 0) cannotkeep(expname, ioreason(rc));
  struct stat st;
  if (::stat(s.exp.c_str(), &st) != 0) cannotkeep(expname, ioreason(errno));
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  if (int rc = sumof(s.exp, s.nonce, s.expold); rc != 0) cannotkeep(expname, ioreason(rc));
  // From the first file the step makes to its arming no signal ends the run: an end there
  // leaves only what the next run clears.
  SignalsHeld held;
  const std::string rectemp = tempname(s.record);
  if (int rc = writenew(rectemp, recordtext(s, false)); rc != 0)
    cannotkeep(expname, rc == EEXIST ? inway(rectemp) : ioreason(rc));
  if (int rc = putnew(rectemp, s.record); rc != 0) cannotkeep(expname, rc == EEXIST ? inway(s.record) : ioreason(rc));
  if (int rc = syncfolder(s.dir.c_str()); rc != 0) unkeep(s, expname, ioreason(rc));
  openlog(s, expname);
  keepeach(s);
  if (int rc = syncdirs(s); rc != 0) unkeep(s, expname, ioreason(rc));
  std::string way;
  if (int rc = keepcopy(s.exp, s.image, st.st_mode & 0666, s, s.expold, way); rc != 0)
    unkeep(s, expname, rc == EEXIST ? inway(way) : ioreason(rc));
  s.imaged = true;
  if (int rc = syncfolder(s.dir.c_str()); rc != 0) unkeep(s, expname, ioreason(rc));
  // A process that runs one run after another (the fuzz targets) may hold the log of an
  // earlier run's step that ended without its end step.
  stoplog(step);
  step = std::move(s);
  atrunend(endstep);
  watchrecords(iuexp, logrecord);
  state = ARMED;
}

// The commit: the experiment file and the folders (the renames of reflection files) stored,
// their new bytes summed, then the record rewritten as committed and stored (I3); the kept
// files and the record go after.
void commit(int iuexp) {
  stoplog(step);
  int rc = flushunit(iuexp, true);
  if (rc == 0) rc = syncdirs(step);
  if (rc == 0) rc = sumof(step.exp, step.nonce, step.expnew);
  for (Kept& k : step.kept)
    if (rc == 0) rc = sumof(k.target, step.nonce, k.now);
  if (rc != 0) {
    say(" *** ERROR - The experiment file " + step.exp + " could not be stored: " + ioreason(rc));
    stop();
  }
  const std::string temp = tempname(step.record);
  rc = writenew(temp, recordtext(step, true));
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
  syncfolder(step.dir.c_str());
  dropkept(step);
  state = 0;
}

// --- the next run's repair ---------------------------------------------------------------

// What the repair found of a file: its bytes, and those of the copy that keeps it.
enum class Copy { None, Proved, Other };  // no copy; the run's (I4); a file the run did not make (I6)

struct Found {
  Sum exp;
  bool same = false;  // X is the file the step changed: the very file, or proved so (I8)
  Copy image = Copy::None;
  std::vector<Sum> files;
  std::vector<Copy> marks;
  std::vector<bool> moved;  // the link leads elsewhere than it did
};

// Why the file NAME (lstat into ST) cannot be a record of this system's, or "".
std::string notown(const std::string& name, struct stat& st) {
  if (::lstat(name.c_str(), &st) != 0) return "it cannot be looked at: " + ioreason(errno);
  if (S_ISLNK(st.st_mode)) return "it is a link";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  return "";
}

[[noreturn]] void nottaken(const std::string& name, const std::string& as, const std::string& why,
                           const std::string& more = "") {
  say(" *** ERROR - " + name + " is not taken as " + as + ": " + why + "; nothing is changed, and it is left as it is" +
      more);
  stop();
}

std::string username(unsigned uid) {
  const passwd* p = ::getpwuid(uid);
  return p && p->pw_name ? p->pw_name : "without a name";
}

// Another user's record: that user's next run does the repair (I6).
[[noreturn]] void otheruser(const Step& s, unsigned uid) {
  say(" *** ERROR - " + s.record + " belongs to user " + username(uid) + " (uid " + std::to_string(uid) +
      "), not to the user of this run: when it is the record of a run of that user's on " + s.exp +
      " that did not finish, that user's next run of DIFCON or HKLPACK on it finishes the repair; nothing is changed");
  stop();
}

// The record beside X read into S, or the run stopped with nothing changed.
void readrecord(Step& s) {
  struct stat st;
  const std::string asrecord = "the record of a run on " + s.exp;
  if (std::string why = notown(s.record, st); !why.empty()) nottaken(s.record, asrecord, why);
  if (st.st_uid != ::geteuid()) otheruser(s, st.st_uid);
  std::string text;
  if (readall(s.record, text, 1 << 20) != 0 || !parserecord(text, s))
    nottaken(s.record, asrecord, "it is not a whole record of this system's");
  if (s.uid != ::geteuid()) otheruser(s, s.uid);
}

// A copy NAME of the bytes WANT: the run's, another file, or none.
Copy copyof(const std::string& name, const Sum& want, std::uint64_t nonce) {
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) return Copy::None;
  Sum got;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || sumof(name, nonce, got) != 0 || !(got == want))
    return Copy::Other;
  return Copy::Proved;
}

// The records the step's log names, as record number and checksum; the largest number in
// LAST. A line that is not whole is left out (I8).
std::set<std::pair<long long, std::uint64_t>> loggedrecords(const Step& s, long long& last) {
  std::set<std::pair<long long, std::uint64_t>> got;
  last = 0;
  std::string text;
  if (readall(s.log, text, 1 << 26) != 0) return got;
  for (const std::string& line : fields(text, '\n')) {
    long long rec = 0;
    unsigned long long sum = 0;
    if (std::sscanf(line.c_str(), "%lld %16llx", &rec, &sum) != 2 || rec < 1 ||
        logline(s.nonce, rec, sum) != line + "\n")
      continue;
    got.insert({rec, sum});
    last = std::max(last, rec);
  }
  return got;
}

// Whether X, which is not the very file the record was made for (a remount renumbers files),
// is proved by content to be the file the step changed: a whole number of records, no more
// than the image or the log names, each the image's record of its number or one the step
// logged for it (I8). The image is proved by the caller.
bool changedfile(const Step& s) {
  std::string x, image;
  if (readall(s.exp, x, EXPLIMIT) != 0 || readall(s.image, image, EXPLIMIT) != 0) return false;
  long long last = 0;
  const auto logged = loggedrecords(s, last);
  const std::size_t n = x.size() / ISAMRECL, before = image.size() / ISAMRECL;
  if (x.size() % ISAMRECL != 0 || static_cast<long long>(n) > std::max(static_cast<long long>(before), last))
    return false;
  for (std::size_t i = 0; i < n; ++i) {
    const char* r = x.data() + i * ISAMRECL;
    if (i < before && std::memcmp(r, image.data() + i * ISAMRECL, ISAMRECL) == 0) continue;
    Checksum c(s.nonce);
    c.add(r, ISAMRECL);
    if (!logged.count({static_cast<long long>(i) + 1, c.value()})) return false;
  }
  return true;
}

// Everything the repair needs to know, looked at before anything is changed (I5); the names
// of the reflection files resolved again in the folder as it is now (I4).
Found look(Step& s) {
  Found f;
  struct stat st;
  sumof(s.exp, s.nonce, f.exp);
  f.same = ::stat(s.exp.c_str(), &st) == 0 && st.st_dev == s.dev && st.st_ino == s.ino;
  f.image = copyof(s.image, s.expold, s.nonce);
  if (!f.same && !s.committed && f.image == Copy::Proved && !(f.exp == s.expold)) f.same = changedfile(s);
  for (Kept& k : s.kept) {
    bool moved = false;
    k.target = k.file;
    if (!k.link.empty()) {
      moved = ::lstat(k.file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || linktext(k.file) != k.link;
      k.target = moved ? std::string() : leadsto(k.file, k.link);
      moved = moved || k.target.empty();
    }
    k.mark = k.target + std::string(IMAGE);
    if (!moved && std::find(s.dirs.begin(), s.dirs.end(), folderof(k.target)) == s.dirs.end())
      s.dirs.push_back(folderof(k.target));
    Sum now;
    if (!moved) sumof(k.target, s.nonce, now);
    f.files.push_back(now);
    f.marks.push_back(moved || !k.existed ? Copy::None : copyof(k.mark, k.old, s.nonce));
    f.moved.push_back(moved);
  }
  return f;
}

// Whether this run may rename over or remove the file NAME in its folder.
bool mayreplace(const std::string& name) {
  const std::string dir = folderof(name);
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return false;
  struct stat d, f;
  if (::stat(dir.c_str(), &d) != 0) return false;
  if (!(d.st_mode & S_ISVTX) || ::geteuid() == 0 || ::lstat(name.c_str(), &f) != 0) return true;
  return f.st_uid == ::geteuid() || d.st_uid == ::geteuid();
}

// What is known of the kept copies that prove the files as they were: "; M holds F as it
// was before it" for each.
std::string held(const Step& s, const Found& f) {
  std::string t;
  if (f.image == Copy::Proved) t += "; " + s.image + " holds " + s.exp + " as it was before it";
  for (std::size_t i = 0; i < s.kept.size(); ++i)
    if (f.marks[i] == Copy::Proved) t += "; " + s.kept[i].mark + " holds " + s.kept[i].file + " as it was before it";
  return t;
}

// Why an unfinished step cannot be put back, "" when it can, every file that blocks it named
// (I5); NAMES gets the files the put-back changes, MADE those it removes.
std::string cannotputback(const Step& s, const Found& f, std::vector<std::string>& names,
                          std::vector<std::string>& made) {
  std::vector<std::string> why;
  if (!(f.exp == s.expold)) {
    names.push_back(s.exp);
    if (f.image == Copy::None) why.push_back(s.exp + " is not as it was before the run, and no copy of it as it was is left");
    else if (f.image == Copy::Other) why.push_back(s.image + " is not the copy of " + s.exp + " that the run kept");
    else if (!f.same)
      why.push_back(s.exp + " is not as it was before the run, and it cannot be told that it is the file the run "
                    "changed (it was moved, copied or replaced since)");
    else if (int fd = ::open(s.exp.c_str(), O_WRONLY | O_CLOEXEC); fd < 0) why.push_back(s.exp + " cannot be written: " + ioreason(errno));
    else ::close(fd);
  }
  for (std::size_t i = 0; i < s.kept.size(); ++i) {
    const Kept& k = s.kept[i];
    if (f.moved[i]) {
      why.push_back(k.file + " no longer leads where it led (" + k.link + ")");
    } else if (!k.existed) {
      if (f.files[i].size < 0) continue;
      made.push_back(k.file);
      if (!mayreplace(k.target)) why.push_back(k.target + " cannot be removed");
    } else if (!(f.files[i] == k.old)) {
      names.push_back(k.file);
      if (f.marks[i] == Copy::None) why.push_back(k.file + " is not as it was before the run, and no copy of it as it was is left");
      else if (f.marks[i] == Copy::Other) why.push_back(k.mark + " is not the copy of " + k.file + " that the run kept");
      else if (!mayreplace(k.target)) why.push_back(k.target + " cannot be replaced");
    }
  }
  std::string t;
  for (const std::string& w : why) t += (t.empty() ? "" : "; ") + w;
  return t;
}

// The next run's put-back, once proved sound (I5): each changed file renamed back from its
// proved copy, each file the run made removed, X copied back from its image, all stored; then
// the proved copies go (a copy of a file never changed is only removed), the record last.
int restore(const Step& s, const Found& f) {
  for (std::size_t i = 0; i < s.kept.size(); ++i) {
    const Kept& k = s.kept[i];
    int rc = 0;
    if (!k.existed) {
      if (f.files[i].size >= 0) rc = gone(::unlink(k.target.c_str()));
    } else if (!(f.files[i] == k.old)) {
      rc = gone(::rename(k.mark.c_str(), k.target.c_str()));
    }
    if (rc != 0) return rc;
  }
  if (!(f.exp == s.expold))
    if (int rc = copyfile(s.image.c_str(), s.exp.c_str(), 0, 0); rc != 0) return rc;
  if (int rc = syncdirs(s); rc != 0) return rc;
  Step d = s;
  d.imaged = f.image == Copy::Proved;
  d.kept.clear();
  for (std::size_t i = 0; i < s.kept.size(); ++i)
    if (f.marks[i] == Copy::Proved) d.kept.push_back(s.kept[i]);
  d.marks = d.kept.size();
  return dropkept(d);
}

// The end of an unfinished step by the next run: put back, or nothing changed.
void recoverarmed(Step& s, const Found& f) {
  std::vector<std::string> names, made;
  const std::string why = cannotputback(s, f, names, made);
  const std::vector<std::string> all = names.empty() ? std::vector<std::string>{s.exp} : names;
  const bool one = all.size() == 1;
  if (why.empty()) {
    if (int rc = restore(s, f); rc != 0) {
      say(" *** ERROR - A run on " + s.exp + " did not finish, and the put-back of " + listed(all) +
          " was cut short: " + ioreason(rc) + "; the next run on it does it again");
      stop();
    }
  } else {
    say(" *** ERROR - A run on " + s.exp + " did not finish, and " + listed(all) +
        (one ? " cannot be put back as it was" : " cannot be put back as they were") + " before it: " + why +
        held(s, f) + "; nothing is changed");
    stop();
  }
  std::string line = " *** WARNING - A run on " + s.exp + " did not finish: ";
  if (names.empty())
    line += s.exp + (made.empty() ? " and its" : " and its other") + " reflection files are as they were before it";
  else
    line += listed(names) + (one ? " is put back as it was before it changed it"
                                 : " are put back as they were before it changed them");
  if (!made.empty()) line += ", and " + listed(made) + ", which it made, " + (made.size() == 1 ? "is" : "are") + " removed";
  say(line);
}

// The end of a committed step by the next run: its copies go once the new state is proved (I5).
void recovercommitted(Step& s, const Found& f) {
  std::vector<std::string> notnew, old;
  if (!(f.exp == s.expnew)) notnew.push_back(s.exp);
  Step d = s;
  d.imaged = f.image == Copy::Proved;
  d.kept.clear();
  d.marks = 0;
  for (std::size_t i = 0; i < s.kept.size(); ++i) {
    const Kept& k = s.kept[i];
    if (f.moved[i] || !(f.files[i] == k.now)) notnew.push_back(k.file);
    if (f.marks[i] != Copy::Proved) continue;
    d.kept.push_back(k);
    ++d.marks;
    if (!(k.now == k.old)) old.push_back(k.file);
  }
  if (!notnew.empty()) {
    say(" *** ERROR - A run on " + s.exp + " had finished changing it, but " + listed(notnew) +
        (notnew.size() == 1 ? " is not as it left it" : " are not as it left them") + held(s, f) +
        "; nothing is changed");
    stop();
  }
  if (int rc = dropkept(d); rc != 0) {
    say(" *** ERROR - A run on " + s.exp + " had finished changing it, and what it left cannot be removed: " +
        ioreason(rc));
    stop();
  }
  if (old.empty()) {
    say(" *** WARNING - A run on " + s.exp + " had finished changing it: what it left is removed");
  } else {
    say(" *** WARNING - A run on " + s.exp + " had finished changing it: the old " +
        (old.size() == 1 ? "copy it kept of " + old[0] + " is" : "copies it kept of " + listed(old) + " are") +
        " removed");
  }
}

// The temporary reflection files NAME.Shh.tmp-<n> and NAME.Mhh.tmp-<n> beside the
// experiment file of STEM ("A." for A.EXP): their names without the ".tmp-<n>".
std::vector<std::string> reftemps(const std::string& stem) {
  std::set<std::string> found;
  const std::string dir = folderof(stem);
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

// Under the run's lock every temporary file of this experiment is an earlier run's; a plot
// scratch file is one when its run is gone. Cleared once the repair is done or found needless.
void sweep(const Step& s) {
  removeleftovers(s.image);
  removeleftovers(s.record);
  for (const Kept& k : s.kept)
    if (!k.target.empty()) {
      removeleftovers(k.target);
      removeleftovers(k.mark);
    }
  const int p = findtext(s.exp, ".EXP");
  for (const std::string& f : reftemps(p == 0 ? s.exp + "." : s.exp.substr(0, p))) removeleftovers(f);
  removegone("PLOTFL.TMP");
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
  s.log = s.exp + std::string(LOG);
  s.logged = true;  // a log beside the record is its step's, and goes with it
  s.dir = folderof(s.exp);
  s.dirs.push_back(s.dir);
  SignalsHeld held;
  struct stat st;
  if (::lstat(s.record.c_str(), &st) != 0) {
    if (::lstat(s.image.c_str(), &st) == 0)
      nottaken(s.image, "the copy an unfinished run kept of " + s.exp,
               "no record of such a run (" + s.record + ") is beside it", ": give it another name to run on " + s.exp);
    sweep(s);
    return;
  }
  readrecord(s);
  const Found f = look(s);
  if (s.committed) recovercommitted(s, f);
  else recoverarmed(s, f);
  sweep(s);
}

}  // namespace kvel
