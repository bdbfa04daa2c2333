#include "store/beforeimage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "runtime/format.hpp"
#include "runtime/ownfiles.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"

namespace kvel {

namespace {

constexpr std::string_view IMAGE = ".before";  // the experiment file's copy, and a kept reflection file
constexpr std::string_view ABSENT = ".absent";  // the mark of a reflection file there was not

// A reflection file of the step: its name, the name of what keeps it, and whether it was there.
struct Kept {
  std::string file;
  std::string mark;
  bool existed = false;
};

// The step in progress. Every name and line is made before the step is armed, so that the
// end step below, in a signal handler too, only reads them.
struct Step {
  std::string exp;    // the experiment file
  std::string image;  // its before-image
  std::string dir;    // their folder
  std::vector<Kept> kept;
  std::string undone;  // the line said when the files are put back
  std::string stuck;   // the line said when they could not be
};
Step step;

// 0 no step; ARMED the before-image is in place; COMMITTED it is removed, the kept files not yet.
constexpr int ARMED = 1, COMMITTED = 2;
volatile std::sig_atomic_t state = 0;

// --- async-signal-safe steps -------------------------------------------------------------

int syncdir(const char* dir) {
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return rc;
}

// Copies the whole file FROM over the file TO (truncated to the size copied) and stores TO
// on its device; FLAGS are those TO is opened with. 0 or the error number.
int copyover(const char* from, const char* to, int flags, mode_t mode) {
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
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) rc = errno;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && rc == 0;) {
      const ssize_t w = ::write(out, buf + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) rc = w < 0 ? errno : EIO;
      else done += w;
    }
    if (rc != 0) break;
    size += n;
  }
  if (rc == 0 && ::ftruncate(out, size) != 0) rc = errno;
  if (rc == 0 && ::fsync(out) != 0) rc = errno;
  if (::close(out) != 0 && rc == 0) rc = errno;
  ::close(in);
  return rc;
}

// Puts the reflection files back (each step of it can be taken again), then the experiment
// file, and removes its before-image last: a put-back cut short is done again whole.
int putback(const Step& s) {
  for (const Kept& k : s.kept) {
    if (k.existed) {
      // A file never replaced is still the kept one, and a rename between two names of one
      // file does nothing: the kept name is then only removed.
      struct stat a, b;
      const bool same = ::lstat(k.mark.c_str(), &a) == 0 && ::lstat(k.file.c_str(), &b) == 0 &&
                        a.st_dev == b.st_dev && a.st_ino == b.st_ino;
      if (same ? ::unlink(k.mark.c_str()) != 0 : ::rename(k.mark.c_str(), k.file.c_str()) != 0) {
        if (errno != ENOENT) return errno;
      }
    } else {
      if (::unlink(k.file.c_str()) != 0 && errno != ENOENT) return errno;
      if (::unlink(k.mark.c_str()) != 0 && errno != ENOENT) return errno;
    }
  }
  if (int rc = copyover(s.image.c_str(), s.exp.c_str(), 0, 0); rc != 0) return rc;
  if (int rc = syncdir(s.dir.c_str()); rc != 0) return rc;
  if (::unlink(s.image.c_str()) != 0) return errno;
  return syncdir(s.dir.c_str());
}

void dropkept(const Step& s) {
  for (const Kept& k : s.kept) ::unlink(k.mark.c_str());
}

void saw(const std::string& line) {
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t w = ::write(1, line.data() + done, line.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += w;
  }
}

// Every end of the run: a step not committed is put back, a committed one's kept files go.
void endstep(bool insignal) {
  if (state == ARMED) {
    if (!insignal) std::fflush(stdout);
    saw(putback(step) == 0 ? step.undone : step.stuck);
  } else if (state == COMMITTED) {
    dropkept(step);
  }
  state = 0;
}

// --- the step ----------------------------------------------------------------------------

// The signals that end a run are held back while the step's state changes.
class Held {
 public:
  Held() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~Held() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  sigset_t old_;
};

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

// Keeps the reflection file of K before the step: a hard link to it, or the mark that there
// was none. A name left over in the way (none should be, after the run start) is replaced.
int keep(const Kept& k) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int rc = 0;
    if (k.existed) {
      rc = ::link(k.file.c_str(), k.mark.c_str()) == 0 ? 0 : errno;
    } else {
      const int fd = ::open(k.mark.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
      rc = fd < 0 ? errno : ::close(fd) == 0 ? 0 : errno;
    }
    if (rc != EEXIST) return rc;
    ::unlink(k.mark.c_str());
  }
  return EEXIST;
}

[[noreturn]] void cannotkeep(const std::string& what, int rc) {
  say(" *** ERROR - " + what + " cannot be kept before it is changed: " + ioreason(rc) + "; nothing is changed");
  stop();
}

// Before the step: the kept reflection files, then the before-image under a name of its own,
// stored, and put in place in one step: from then on the step is armed.
void begin(int iuexp, const std::vector<std::string>& files, std::string_view undone) {
  Step s;
  s.exp = unitfile(iuexp);
  s.image = s.exp + std::string(IMAGE);
  s.dir = folder(s.exp);
  for (const std::string& f : files) {
    struct stat st;
    const bool there = ::lstat(f.c_str(), &st) == 0;
    s.kept.push_back({f, f + std::string(there ? IMAGE : ABSENT), there});
  }
  s.undone = std::string(undone) + "\n";
  s.stuck = " *** ERROR - The experiment file " + s.exp +
            " could not be put back as it was before this run changed it: the next run on it will do so\n";

  if (int rc = flushunit(iuexp); rc != 0) cannotkeep("The experiment file " + s.exp, rc);
  struct stat st;
  const mode_t mode = ::stat(s.exp.c_str(), &st) == 0 ? (st.st_mode & 0666) : 0600;
  const std::string temp = tempname(s.image);
  Held held;
  for (std::size_t i = 0; i < s.kept.size(); ++i)
    if (int rc = keep(s.kept[i]); rc != 0) {
      for (std::size_t j = 0; j < i; ++j) ::unlink(s.kept[j].mark.c_str());
      cannotkeep("The reflection file " + s.kept[i].file, rc);
    }
  int rc = syncdir(s.dir.c_str());
  ownfile(temp);
  if (rc == 0) rc = copyover(s.exp.c_str(), temp.c_str(), O_CREAT | O_EXCL, mode);
  if (rc == 0 && ::rename(temp.c_str(), s.image.c_str()) != 0) rc = errno;
  if (rc == 0) rc = syncdir(s.dir.c_str());
  disown(temp);
  if (rc != 0) {
    ::unlink(temp.c_str());
    ::unlink(s.image.c_str());
    dropkept(s);
    cannotkeep("The experiment file " + s.exp, rc);
  }
  step = std::move(s);
  atrunend(endstep);
  state = ARMED;
}

// The commit: the experiment file and the folder (the renames and removals of reflection
// files) stored, then the before-image removed and that stored too; the kept files go after.
void commit(int iuexp) {
  int rc = flushunit(iuexp, true);
  if (rc == 0) rc = syncdir(step.dir.c_str());
  if (rc != 0) {
    say(" *** ERROR - The experiment file " + step.exp + " could not be stored: " + ioreason(rc));
    stop();
  }
  Held held;
  if (::unlink(step.image.c_str()) != 0) {
    say(" *** ERROR - The experiment file's copy " + step.image + " could not be removed: " + ioreason(errno));
    stop();
  }
  state = COMMITTED;
  syncdir(step.dir.c_str());
  dropkept(step);
  state = 0;
}

// The marks that a step on the experiment file of STEM ("A." for A.EXP) kept in its folder:
// STEM + S or M + two digits + ".before" or ".absent".
std::vector<Kept> marksof(const std::string& stem) {
  std::vector<Kept> found;
  const std::string dir = folder(stem);
  const std::size_t slash = stem.rfind('/');
  const std::string base = slash == std::string::npos ? stem : stem.substr(slash + 1);
  const std::string lead = slash == std::string::npos ? std::string() : stem.substr(0, slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return found;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() < base.size() + 3 || n.compare(0, base.size(), base) != 0) continue;
    const std::string rest = n.substr(base.size());
    const bool kind = rest[0] == 'S' || rest[0] == 'M';
    const bool digits = std::isdigit(static_cast<unsigned char>(rest[1])) && std::isdigit(static_cast<unsigned char>(rest[2]));
    const std::string tail = rest.substr(3);
    if (!kind || !digits || (tail != IMAGE && tail != ABSENT)) continue;
    struct stat st;
    if (::lstat((lead + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    found.push_back({lead + base + rest.substr(0, 3), lead + n, tail == IMAGE});
  }
  ::closedir(d);
  std::sort(found.begin(), found.end(), [](const Kept& a, const Kept& b) { return a.file < b.file; });
  return found;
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
  s.dir = folder(s.exp);
  removestale(s.image);
  const int p = findtext(s.exp, ".EXP");
  s.kept = marksof(p == 0 ? s.exp + "." : s.exp.substr(0, p));
  struct stat st;
  const bool armed = ::lstat(s.image.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (!armed && s.kept.empty()) return;
  std::vector<std::string> names;
  for (const Kept& k : s.kept) names.push_back(k.file);
  if (!armed) {
    dropkept(s);
    say(" *** WARNING - A run on " + s.exp + " had finished changing it: the old copies it kept of " + listed(names) +
        " are removed");
    return;
  }
  names.insert(names.begin(), s.exp);
  Held held;
  if (int rc = putback(s); rc != 0) {
    say(" *** ERROR - A run on " + s.exp + " did not finish, and " + listed(names) +
        " cannot be put back as they were before it: " + ioreason(rc));
    stop();
  }
  say(" *** WARNING - A run on " + s.exp + " did not finish: " + listed(names) +
      (names.size() == 1 ? " is put back as it was" : " are put back as they were") + " before it changed them");
}

}  // namespace kvel
