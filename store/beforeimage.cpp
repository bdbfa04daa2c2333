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
#include "store/run.hpp"

namespace kvel {

namespace {

constexpr std::string_view MAGIC = "KVEL data step 3";
constexpr std::size_t RECORDLIMIT = 1 << 20;
constexpr int MAXASIDE = 999;  // the numbers of <f>.kept-<n> tried

// The size and checksum of a file's bytes; a size of -1: no such file.
struct Sum {
  long long size = -1;
  std::uint64_t sum = 0;
  bool there() const { return size >= 0; }
  bool operator==(const Sum&) const = default;
};

// What settle() finds of a file under a name of the step's: absent, the bytes it sums, or no
// plain file of the run's (a link or another kind of file under the name).
struct Seen {
  Sum sum;
  bool other = false;
};

// A reflection file of the step: its name, its link's text ("" for a file that is no link),
// the file it stands for (where the link leads), its kept copy, and its bytes before the step,
// each new version put in place, and, once committed, after it.
struct Kept {
  std::string file;
  std::string link;
  std::string target;
  std::string mark;
  std::string aside;  // where its kept copy goes when it cannot go back (room made beforehand)
  bool existed = false;
  bool mine = false;  // the kept copy is the step's: this run made it, or the record names it
  Sum old, now;
  std::vector<Sum> puts;
  Seen cur, kept;  // settle()'s findings
};

// The step in progress, or one a record names. Every name is made before the step is armed,
// so that settle(), in a signal handler too, only reads them and writes into reserved room.
struct Step {
  std::string exp;     // the experiment file X
  std::string link;    // its link's text, "" for a file that is no link
  std::string target;  // the file it leads to, which the work copy replaces
  std::string work;    // the work copy
  std::string aside;   // where the work copy goes when it cannot take X's place
  std::string record;  // the record
  std::string dir;     // the experiment's folder
  std::vector<std::string> dirs;  // every folder the step changes, the experiment's first
  std::vector<Kept> kept;
  bool workmine = false;  // the work copy is the step's
  unsigned uid = 0;
  std::uint64_t nonce = 0;
  std::string runid;  // boot, process, time
  Sum expold, expnew;
  bool committed = false;
  int recordfd = -1;  // open for the appended lines while the run's step lasts
  std::string undone;  // the line said when the run puts its own step back
  Seen cur, wseen;     // settle()'s findings of X and of the work copy
};
Step step;

// 0 no step; ARMED: begun, not committed; COMMITTED: the COMMIT line is written.
constexpr int ARMED = 1, COMMITTED = 2;
volatile std::sig_atomic_t state = 0;

// --- a line made without allocating (signal-safe) ----------------------------------------

class Line {
 public:
  void add(const char* s) {
    while (*s && n_ + 1 < sizeof b_) b_[n_++] = *s++;
    b_[n_] = '\0';
  }
  void add(const std::string& s) { add(s.c_str()); }
  const char* text() const { return b_; }
  std::size_t size() const { return n_; }
  void clear() { b_[n_ = 0] = '\0'; }

 private:
  char b_[1 << 14] = {};
  std::size_t n_ = 0;
};
Line said;  // the line of the last settle()

// "A", "A and B", "A, B and C" of the N names at NAMES.
void addlist(Line& l, const std::string* const* names, int n) {
  for (int i = 0; i < n; ++i) {
    l.add(i == 0 ? "" : i + 1 == n ? " and " : ", ");
    l.add(*names[i]);
  }
}

// --- async-signal-safe steps -------------------------------------------------------------

int syncdirs(const Step& s) {
  int first = 0;
  for (const std::string& d : s.dirs)
    if (int rc = syncfolder(d.c_str()); rc != 0 && first == 0) first = rc;
  return first;
}

int gone(int rc) { return rc == 0 || errno == ENOENT ? 0 : errno; }

// What the file NAME holds, from the nonce (signal-safe): 0 or the error number of a read that
// failed. With NOFOLLOW a link or a file of another kind under the name is OTHER.
int see(const std::string& name, std::uint64_t nonce, bool nofollow, Seen& s) {
  s = Seen{};
  struct stat st;
  if ((nofollow ? ::lstat(name.c_str(), &st) : ::stat(name.c_str(), &st)) != 0)
    return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  if (!S_ISREG(st.st_mode)) {
    s.other = true;
    return 0;
  }
  const int rc = filesum(name.c_str(), nofollow ? O_NOFOLLOW : 0, nonce, s.sum.sum, s.sum.size);
  if (rc == ENOENT) s.sum = Sum{};
  if (rc == ELOOP) s.other = true;
  return rc == ENOENT || rc == ELOOP ? 0 : rc;
}

bool is(const Seen& s, const Sum& want) { return !s.other && s.sum == want; }

bool isput(const Kept& k) {
  for (const Sum& p : k.puts)
    if (is(k.cur, p)) return true;
  return false;
}

// Makes ROOM (reserved beforehand) the first free name BASE + KEPTASIDE + n (signal-safe).
bool asidename(const std::string& base, std::string& room) {
  for (int n = 1; n <= MAXASIDE; ++n) {
    char num[8];
    int d = 0;
    for (int v = n; v > 0; v /= 10) num[d++] = static_cast<char>('0' + v % 10);
    room.clear();  // keeps the room reserved
    room.append(base).append(KEPTASIDE);
    while (d > 0) room.push_back(num[--d]);
    struct stat st;
    if (::lstat(room.c_str(), &st) != 0 && errno == ENOENT) return true;
  }
  return false;
}

// Renames the step's file NAME aside to a free BASE.kept-<n> in ROOM: never over a file.
int putaside(const std::string& name, const std::string& base, std::string& room) {
  if (!asidename(base, room)) return EEXIST;
  return ::rename(name.c_str(), room.c_str()) == 0 ? 0 : errno;
}

// What settle() did, for its line.
struct Done {
  const std::string* back[256];  // put back as before
  const std::string* made[256];  // made by the step, removed
  const std::string* old[256];   // committed: the old copies removed of files it changed
  int nback = 0, nmade = 0, nold = 0;
  bool forward = false;  // the work copy put in place by this settle
  bool xchanged = false; // X holds a version the record does not prove: it is left as it is
  bool backward = false; // committed, but put back: its new version of X is gone
  Line notes;            // "; F was changed since ..." for each file left as it is
  int changes = 0;       // the renames and removals of files that hold the experiment made
  const std::string* failed = nullptr;  // the file whose read or change failed
  bool reading = false;  // the failure was a read: nothing is changed
  bool cleanup = false;  // the failure came after every file was settled: only removals are left
};
Done done;

void note(Done& d, const std::string& name, const char* what, const std::string* holder, const char* holds) {
  d.notes.add("; ");
  d.notes.add(name);
  d.notes.add(what);
  if (holder) {
    d.notes.add(", ");
    d.notes.add(*holder);
    d.notes.add(holds);
  }
}

// "; F.kept-<n> holds the copy the run kept of F" and HOW.
void keptnote(Done& d, const Kept& k, const char* how) {
  d.notes.add("; ");
  d.notes.add(k.aside);
  d.notes.add(" holds the copy the run kept of ");
  d.notes.add(k.file);
  d.notes.add(how);
}

// Everything settle() needs to know, read before anything is changed.
int look(Step& s, Done& d) {
  d.reading = true;
  if (int rc = see(s.target, s.nonce, false, s.cur); rc != 0) return d.failed = &s.exp, rc;
  if (int rc = see(s.work, s.nonce, true, s.wseen); rc != 0) return d.failed = &s.work, rc;
  for (Kept& k : s.kept) {
    k.cur = k.kept = Seen{};
    if (k.target.empty()) continue;
    if (int rc = see(k.target, s.nonce, false, k.cur); rc != 0) return d.failed = &k.file, rc;
    if (k.mine)
      if (int rc = see(k.mark, s.nonce, true, k.kept); rc != 0) return d.failed = &k.mark, rc;
  }
  d.reading = false;
  return 0;
}

// A kept copy that no longer holds the bytes it kept is changed since: kept aside, never removed.
int keptchanged(Kept& k, Done& d) {
  if (!k.mine || !(k.kept.sum.there() || k.kept.other) || is(k.kept, k.old)) return 0;
  if (int rc = putaside(k.mark, k.target, k.aside); rc != 0) return d.failed = &k.mark, rc;
  ++d.changes;
  keptnote(d, k, ", changed since");
  k.kept = Seen{};
  return 0;
}

// The rollback of reflection file K: back as it was where it holds a version the step put, or
// is missing where the step recorded a change of it and X is as the record found it (a rename
// that could not replace, a removal); left as it is where it holds another version, or is
// missing otherwise (the record may be another folder's).
int rollbackfile(Kept& k, bool xbefore, Done& d) {
  const bool keptok = k.mine && is(k.kept, k.old);
  if (k.existed ? is(k.cur, k.old) : !k.cur.sum.there() && !k.cur.other) return keptchanged(k, d);
  const bool missing = !k.cur.other && !k.cur.sum.there();
  const bool steps = !k.cur.other && (missing ? k.existed && xbefore && !k.puts.empty() : isput(k));
  if (!steps) {
    const bool aside = k.mine && (k.kept.sum.there() || k.kept.other);
    if (aside) {
      if (int rc = putaside(k.mark, k.target, k.aside); rc != 0) return d.failed = &k.mark, rc;
      ++d.changes;
    }
    note(d, k.file, missing ? " is missing, and is left so" : " was changed since and is left as it is",
         aside ? &k.aside : nullptr,
         keptok ? " holding it as it was before the run" : " holding the copy the run kept of it");
    k.kept = Seen{};
    return 0;
  }
  if (!k.existed) {
    if (int rc = gone(::unlink(k.target.c_str())); rc != 0) return d.failed = &k.file, rc;
    ++d.changes;
    d.made[d.nmade++] = &k.file;
    return 0;
  }
  if (!keptok) {
    note(d, k.file, " cannot be put back: no copy of it as it was is left", nullptr, "");
    return keptchanged(k, d);
  }
  if (int rc = replacefile(k.mark.c_str(), k.target.c_str()); rc != 0) return d.failed = &k.file, rc;
  ++d.changes;
  k.kept = Seen{};
  d.back[d.nback++] = &k.file;
  return 0;
}

// The roll forward of X: the work copy put in place where X is as before or gone (a rename that
// could not replace), left as it is where X holds another version.
int forwardexp(Step& s, Done& d) {
  const bool worknew = s.workmine && is(s.wseen, s.expnew);
  if (is(s.cur, s.expnew)) return 0;
  if (!s.cur.other && (is(s.cur, s.expold) || !s.cur.sum.there())) {
    if (!worknew) {
      note(d, s.exp, " cannot be put in place as the run left it: its work copy is gone", nullptr, "");
      return 0;
    }
    if (int rc = replacefile(s.work.c_str(), s.target.c_str()); rc != 0) return d.failed = &s.exp, rc;
    ++d.changes;
    s.wseen = Seen{};
    d.forward = true;
    return 0;
  }
  const bool aside = s.workmine && (s.wseen.sum.there() || s.wseen.other);
  if (aside) {
    if (int rc = putaside(s.work, s.target, s.aside); rc != 0) return d.failed = &s.work, rc;
    ++d.changes;
  }
  note(d, s.exp, " was changed since and is left as it is", aside ? &s.aside : nullptr,
       worknew ? " holding it as the run left it" : " holding the run's copy of it");
  s.wseen = Seen{};
  return 0;
}

// The step's files removed once every file holds what it should, the record last (I7).
int finish(Step& s, Done& d) {
  d.cleanup = true;
  if (s.workmine && (s.wseen.sum.there() || s.wseen.other))
    if (int rc = gone(::unlink(s.work.c_str())); rc != 0) return d.failed = &s.work, rc;
  for (Kept& k : s.kept) {
    if (!k.mine || !(k.kept.sum.there() || k.kept.other)) continue;
    if (int rc = gone(::unlink(k.mark.c_str())); rc != 0) return d.failed = &k.mark, rc;
    if (s.committed && !(k.now == k.old)) d.old[d.nold++] = &k.file;
  }
  if (int rc = syncdirs(s); rc != 0) return d.failed = &s.dir, rc;
  if (s.recordfd >= 0) ::close(s.recordfd);
  s.recordfd = -1;
  if (int rc = gone(::unlink(s.record.c_str())); rc != 0) return d.failed = &s.record, rc;
  if (int rc = syncfolder(s.dir.c_str()); rc != 0) return d.failed = &s.dir, rc;
  return 0;
}

// The end of a step, the run's own or one a record names (signal-safe): back to the state
// before it when not committed, on to the state after when committed, as the table in the
// header says. Renames first, stored, then removals, the record last. 0 or the error number,
// DONE saying what was done and where it failed.
int settle(Step& s, Done& d) {
  d.nback = d.nmade = d.nold = d.changes = 0;
  d.forward = d.cleanup = d.reading = d.xchanged = false;
  d.failed = nullptr;
  d.notes.clear();
  if (int rc = look(s, d); rc != 0) return rc;
  // A committed step goes on to the state after it, unless X is still as before and its new
  // version is gone (moved away): then back to the state before, which X and the kept copies
  // still make whole.
  d.backward = s.committed && is(s.cur, s.expold) && !is(s.cur, s.expnew) &&
               !(s.workmine && is(s.wseen, s.expnew));
  if (s.committed && !d.backward) {
    if (int rc = forwardexp(s, d); rc != 0) return rc;
    // Where X is not the committed state, the old copies may be all that is left of the state
    // before: kept aside, never removed.
    const bool xnew = d.forward || is(s.cur, s.expnew);
    for (Kept& k : s.kept) {
      if (k.target.empty()) continue;
      const bool fnew = is(k.cur, k.now) || (k.now.size < 0 && !k.cur.sum.there() && !k.cur.other);
      if (!fnew) note(d, k.file, " was changed since and is left as it is", nullptr, "");
      if (!xnew && k.mine && (k.kept.sum.there() || k.kept.other)) {
        if (int rc = putaside(k.mark, k.target, k.aside); rc != 0) return d.failed = &k.mark, rc;
        ++d.changes;
        keptnote(d, k, is(k.kept, k.old) ? " as it was before the run" : ", changed since");
        k.kept = Seen{};
      }
      if (int rc = keptchanged(k, d); rc != 0) return rc;
    }
  } else {
    if (!is(s.cur, s.expold)) {
      d.xchanged = true;
      note(d, s.exp, " was changed since and is left as it is", nullptr, "");
    }
    const bool xbefore = is(s.cur, s.expold);
    for (Kept& k : s.kept)
      if (!k.target.empty())
        if (int rc = rollbackfile(k, xbefore, d); rc != 0) return rc;
  }
  if (int rc = syncdirs(s); rc != 0) return d.failed = &s.dir, rc;
  return finish(s, d);
}

void saw(const char* text) { writeall(1, text, std::strlen(text)); }

// Every end of the run: a step not committed is put back, a committed one finished. The run's
// own new files go first, while the record still names the step.
void endstep(bool insignal) {
  if (state == 0) return;
  if (!insignal) std::fflush(stdout);
  const bool armed = state == ARMED;
  if (armed) removeown();
  const int rc = settle(step, done);
  state = 0;
  said.clear();
  if (rc != 0) {
    said.add(" *** ERROR - The step of this run on ");
    said.add(step.exp);
    said.add(armed ? " could not be put back whole: " : " could not be finished: ");
    said.add(*done.failed);
    said.add(": ");
    said.add(std::strerror(rc));
    said.add("; the next run on it does so\n");
  } else if (armed) {
    said.add(step.undone);
    said.add(done.notes.text());
    said.add("\n");
  } else if (done.notes.size() > 0) {
    said.add(" *** WARNING - The step of this run on ");
    said.add(step.exp);
    said.add(" is finished");
    said.add(done.notes.text());
    said.add("\n");
  }
  // After an interrupt the terminal is in the middle of a line (the echoed ^C).
  if (insignal && said.size() > 0) saw("\n");
  saw(said.text());
}

// --- names and the record ----------------------------------------------------------------

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i)
    list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return list;
}

// NAME relative to the folder DIR of the experiment file, and back.
std::string relative(const std::string& dir, const std::string& name) {
  return dir != "." && name.compare(0, dir.size() + 1, dir + "/") == 0 ? name.substr(dir.size() + 1) : name;
}
std::string infolder(const std::string& dir, const std::string& rel) {
  return dir == "." || rel.empty() || rel[0] == '/' ? rel : dir + "/" + rel;
}

std::string linktext(const std::string& name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::string();
  char b[PATH_MAX];
  const ssize_t n = ::readlink(name.c_str(), b, sizeof b - 1);
  return n > 0 ? std::string(b, static_cast<std::size_t>(n)) : std::string();
}

// The file the name NAME, a link of the text TEXT when the step began ("" for none), stands
// for now: where the link leads while it has that text, else where that text leads from
// NAME's folder, so that the file the step changed is found even when the link was changed.
std::string standsfor(const std::string& name, const std::string& text) {
  if (text.empty()) return name;
  if (linktext(name) == text)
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

// The check of a line of the record, from the nonce.
std::string check(std::uint64_t nonce, const std::string& body) {
  Checksum c(nonce);
  c.add(body.data(), body.size());
  return hex16(c.value());
}

std::string headtext(const Step& s) {
  std::string t = std::string(MAGIC) + "\n";
  t += "run " + std::to_string(s.uid) + " " + hex16(s.nonce) + " " + s.runid + "\n";
  t += "exp " + sumtext(s.expold) + "\t" + s.link + "\n";
  for (const Kept& k : s.kept)
    t += std::string("keep ") + (k.existed ? "before " : "absent ") + sumtext(k.old) + "\t" + relative(s.dir, k.file) +
         "\t" + k.link + "\n";
  Checksum c;
  c.add(t.data(), t.size());
  return t + "end " + hex16(c.value()) + "\n";
}

// A line appended to the record: its body and its check.
std::string appended(const Step& s, const std::string& body) { return body + " " + check(s.nonce, body) + "\n"; }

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

// The lines appended after the head, from AT: PUT and COMMIT. A last line torn by a power cut
// (no line end, or its check wrong) is no line: its action never began (I2).
bool parselines(const std::string& text, std::size_t at, Step& s) {
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const bool last = end == std::string::npos || end + 1 == text.size();
    if (end == std::string::npos) return true;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t sp = line.rfind(' ');
    const bool whole = sp != std::string::npos && line.substr(sp + 1) == check(s.nonce, line.substr(0, sp));
    if (!whole) return last;
    unsigned long long sum = 0;
    long long size = 0;
    unsigned i = 0;
    if (std::sscanf(line.c_str(), "put %u %lld %llx", &i, &size, &sum) == 3 && i < s.kept.size()) {
      s.kept[i].puts.push_back(Sum{size, sum});
    } else if (std::sscanf(line.c_str(), "commit %lld %llx", &size, &sum) == 2) {
      s.expnew = Sum{size, sum};
      s.committed = true;
    } else {
      return false;
    }
  }
  return true;
}

// The record's text read back into S (its names in S's folder); false when it is not one
// this system writes.
bool parserecord(const std::string& text, Step& s) {
  std::size_t endat = text.find("\nend ");
  if (text.compare(0, MAGIC.size() + 1, std::string(MAGIC) + "\n") != 0 || endat == std::string::npos) return false;
  ++endat;
  const std::size_t headend = text.find('\n', endat);
  if (headend == std::string::npos) return false;
  Checksum c;
  c.add(text.data(), endat);
  if (text.substr(endat, headend - endat) != "end " + hex16(c.value())) return false;
  std::vector<std::string> lines = fields(text.substr(0, endat), '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() < 3) return false;
  char runid[200] = {};
  unsigned long long nonce = 0, a = 0;
  if (std::sscanf(lines[1].c_str(), "run %u %llx %190s", &s.uid, &nonce, runid) != 3) return false;
  s.nonce = nonce;
  s.runid = runid;
  const std::vector<std::string> e = fields(lines[2], '\t');
  if (e.size() != 2 || std::sscanf(e[0].c_str(), "exp %lld %llx", &s.expold.size, &a) != 2) return false;
  s.expold.sum = a;
  s.link = e[1];
  for (std::size_t i = 3; i < lines.size(); ++i) {
    const std::vector<std::string> f = fields(lines[i], '\t');
    char kind[16] = {};
    Kept k;
    if (f.size() != 3 || std::sscanf(f[0].c_str(), "keep %15s %lld %llx", kind, &k.old.size, &a) != 3) return false;
    k.old.sum = a;
    k.existed = std::string(kind) == "before";
    k.file = infolder(s.dir, f[1]);
    k.link = f[2];
    s.kept.push_back(k);
  }
  return parselines(text, headend + 1, s);
}

// Appends the line BODY to the record and stores it before what it covers is done (I1).
int appendline(Step& s, const std::string& body) {
  const std::string line = appended(s, body);
  int rc = s.recordfd < 0 ? EBADF : writeall(s.recordfd, line.data(), line.size());
  if (rc == 0) rc = syncfile(s.recordfd);
  return rc;
}

// The names of S made from its experiment file, the files it stands for and their folders,
// with room for the names settle() may make.
void names(Step& s) {
  s.target = standsfor(s.exp, s.link);
  if (s.target.empty()) s.target = s.exp;
  s.work = s.target + std::string(WORKCOPY);
  s.aside.reserve(s.target.size() + 16);
  s.dirs.clear();
  s.dirs.push_back(s.dir);
  auto folder = [&](const std::string& f) {
    if (std::find(s.dirs.begin(), s.dirs.end(), folderof(f)) == s.dirs.end()) s.dirs.push_back(folderof(f));
  };
  folder(s.target);
  for (Kept& k : s.kept) {
    k.mark = k.target + std::string(KEPTCOPY);
    k.aside.reserve(k.target.size() + 16);
    k.puts.reserve(k.puts.size() + 8);
    if (!k.target.empty()) folder(k.target);
  }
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

// Undoes what begin() made of S before the step was armed, then stops with nothing changed.
[[noreturn]] void unkeep(Step& s, const std::string& what, const std::string& why) {
  Done d;
  if (int rc = settle(s, d); rc != 0)
    say(" *** ERROR - What this run made before its step on " + s.exp + " could not all be removed: " +
        *d.failed + ": " + ioreason(rc) + "; the next run on it does so");
  disown(s.work);
  cannotkeep(what, why);
}

// Whether this run may rename over or remove the file NAME in its folder: "" or why not.
std::string mayreplace(const std::string& name) {
  const std::string dir = folderof(name);
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return "its folder " + dir + " cannot be written: " + ioreason(errno);
  struct stat d, f;
  if (::stat(dir.c_str(), &d) != 0) return "its folder " + dir + " cannot be looked at: " + ioreason(errno);
  if (!(d.st_mode & S_ISVTX) || ::geteuid() == 0 || ::lstat(name.c_str(), &f) != 0) return "";
  if (f.st_uid == ::geteuid() || d.st_uid == ::geteuid()) return "";
  return "its folder " + dir + " lets only the file's owner replace it";
}

// The reflection files of the step, each with its bytes before it, read before anything is
// made: the record is stored before anything it names (I1).
void keptfiles(Step& s, const std::vector<std::string>& files) {
  if (files.size() > 256) cannotkeep("The reflection files of " + s.exp, "more than 256 of them");
  for (const std::string& f : files) {
    struct stat st;
    Kept k;
    k.file = f;
    k.target = f;
    if (::lstat(f.c_str(), &st) == 0) {
      // A link is kept where it leads; one that leads nowhere is refused by the step itself.
      k.link = linktext(f);
      k.target = replacedfile(f);
      if (k.target.empty() || ::stat(k.target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      k.existed = true;
      Seen seen;
      if (int rc = see(k.target, s.nonce, false, seen); rc != 0) cannotkeep("The reflection file " + f, ioreason(rc));
      k.old = seen.sum;
      if (std::string why = mayreplace(k.target); !why.empty())
        cannotkeep("The reflection file " + f, k.target + " cannot be replaced by this run: " + why);
    } else if (int rc = dirwritable(f); rc != 0) {
      cannotkeep("The reflection file " + f, "its folder cannot be written: " + ioreason(rc));
    }
    for (const std::string* n : {&k.file, &k.link})
      if (n->find_first_of("\t\n") != std::string::npos)
        cannotkeep("The reflection file " + f, "its name holds a tab or a line end");
    s.kept.push_back(k);
  }
}

// The experiment file as it is before the step: its link, the file it leads to (which the
// step's work copy replaces whole at the commit) and its bytes.
void expfile(Step& s, int iuexp) {
  const std::string what = "The experiment file " + s.exp;
  s.link = linktext(s.exp);
  if (s.link.find_first_of("\t\n") != std::string::npos) cannotkeep(what, "its link holds a tab or a line end");
  const std::string target = replacedfile(s.exp);
  struct stat st;
  if (target.empty() || ::stat(target.c_str(), &st) != 0) cannotkeep(what, ioreason(errno ? errno : ENOENT));
  // The new version takes its place by a rename: a second name would keep the old one.
  if (st.st_nlink > 1)
    cannotkeep(what, "it has " + std::to_string(st.st_nlink) +
                         " names (hard links), which its new version would part: make it a file of its own (cp) and "
                         "run on that");
  if (std::string why = mayreplace(target); !why.empty()) cannotkeep(what, target + " cannot be replaced: " + why);
  if (int rc = flushunit(iuexp, true); rc != 0) cannotkeep(what, ioreason(rc));
  Seen seen;
  if (int rc = see(target, s.nonce, false, seen); rc != 0) cannotkeep(what, ioreason(rc));
  s.expold = seen.sum;
}

// Each reflection file that exists kept as F.before: a second name, else a checked copy (I2).
void keepeach(Step& s) {
  for (Kept& k : s.kept) {
    if (!k.existed) continue;
    struct stat st;
    std::string way = k.mark;
    int rc = ::stat(k.target.c_str(), &st) == 0 ? 0 : errno;
    if (rc == 0) rc = keepfile(k.target, k.mark, st.st_mode & 07777, s.nonce, k.old.size, k.old.sum, way);
    if (rc != 0) unkeep(s, "The reflection file " + k.file, rc == EEXIST ? inway(way) : ioreason(rc));
    k.mine = true;
  }
}

// The work copy: a new file of the run's own beside the file it is to replace, never wider open
// than it (its owner's permissions first, then its owner and group, then its permissions
// whole), held against other runs (the lock follows it into X's place), of X's bytes (I2).
int makework(Step& s, const std::string& what) {
  struct stat st;
  if (::stat(s.target.c_str(), &st) != 0) unkeep(s, what, ioreason(errno));
  const int fd = makenewrw(s.work, st.st_mode & 0700);
  if (fd < 0) unkeep(s, what, fd == -EEXIST ? inway(s.work) : ioreason(-fd));
  s.workmine = true;
  Sum got;
  int rc = copyto(s.target.c_str(), fd, s.nonce, got.sum, got.size);
  if (rc == 0 && !(got == s.expold)) rc = EIO;
  struct stat w;
  if (rc == 0 && ::fstat(fd, &w) != 0) rc = errno;
  if (rc == 0 && (w.st_uid != st.st_uid || w.st_gid != st.st_gid) && ::fchown(fd, st.st_uid, st.st_gid) != 0)
    rc = errno;
  if (rc == 0 && ::fchmod(fd, st.st_mode & 07777) != 0) rc = errno;
  if (rc == 0) rc = syncfile(fd);
  if (rc == 0) rc = lockfile(s.work, true);
  if (rc == 0) rc = syncfolder(folderof(s.work).c_str());
  if (rc != 0) {
    ::close(fd);
    unkeep(s, what, ioreason(rc));
  }
  return fd;
}

// S0 -> S1 -> S2: the record, stored; then the kept reflection files and the work copy, each
// made exclusively and stored; then the experiment's unit put on the work copy (I1).
void begin(int iuexp, const std::vector<std::string>& files, std::string_view undone) {
  Step s;
  s.exp = unitfile(iuexp);
  s.record = s.exp + std::string(STEPRECORD);
  s.dir = folderof(s.exp);
  s.uid = ::geteuid();
  if (::getrandom(&s.nonce, sizeof s.nonce, 0) != static_cast<ssize_t>(sizeof s.nonce))
    s.nonce = static_cast<std::uint64_t>(std::time(nullptr)) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  s.runid = bootid() + "/" + std::to_string(::getpid()) + "/" + std::to_string(now.tv_sec) + "." +
            std::to_string(now.tv_nsec);
  s.undone = std::string(undone);
  const std::string what = "The experiment file " + s.exp;
  keptfiles(s, files);
  expfile(s, iuexp);
  names(s);
  // A process that runs one run after another (the fuzz targets) may hold the record of an
  // earlier run's step that ended without its end step.
  if (step.recordfd >= 0) ::close(step.recordfd);
  step.recordfd = -1;
  // From the first file the step makes to its arming no signal ends the run: an end there
  // leaves only what the next run clears.
  SignalsHeld held;
  const std::string rectemp = tempname(s.record);
  if (int rc = writenew(rectemp, headtext(s)); rc != 0) cannotkeep(what, rc == EEXIST ? inway(rectemp) : ioreason(rc));
  if (int rc = putnew(rectemp, s.record); rc != 0) cannotkeep(what, rc == EEXIST ? inway(s.record) : ioreason(rc));
  if (int rc = syncfolder(s.dir.c_str()); rc != 0) unkeep(s, what, ioreason(rc));
  s.recordfd = ::open(s.record.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (s.recordfd < 0) unkeep(s, what, ioreason(errno));
  keepeach(s);
  if (int rc = syncdirs(s); rc != 0) unkeep(s, what, ioreason(rc));
  const int fd = makework(s, what);
  if (int rc = redirectunit(iuexp, fd); rc != 0) {
    ::close(fd);
    unkeep(s, what, ioreason(rc));
  }
  step = std::move(s);
  atrunend(endstep);
  state = ARMED;
}

// The step's files still there: "A, B and C".
std::string leftover(const Step& s) {
  std::vector<std::string> left;
  struct stat st;
  if (::lstat(s.work.c_str(), &st) == 0) left.push_back(s.work);
  for (const Kept& k : s.kept)
    if (k.mine && ::lstat(k.mark.c_str(), &st) == 0) left.push_back(k.mark);
  if (::lstat(s.record.c_str(), &st) == 0) left.push_back(s.record);
  return listed(left);
}

// S2 -> S3 -> S0: the work copy and the folders stored (the new reflection files' renames),
// the COMMIT line stored (I3), the work copy renamed over X (the run's lock on it comes
// along), then the step's files removed.
void commit(int iuexp) {
  if (state != ARMED) {
    say(" *** ERROR - The step of this run on " + unitfile(iuexp) + " is committed without being begun");
    stop();
  }
  int rc = flushunit(iuexp, true);
  Seen w;
  if (rc == 0) rc = see(step.work, step.nonce, true, w);
  if (rc == 0) rc = syncdirs(step);
  if (rc != 0) {
    say(" *** ERROR - The experiment file " + step.exp + " could not be stored: " + ioreason(rc));
    stop();
  }
  SignalsHeld held;
  step.expnew = w.sum;
  for (Kept& k : step.kept) k.now = k.puts.empty() ? k.old : k.puts.back();
  // From the COMMIT line on, no end of the run may remove the work copy: it is X's new version.
  disown(step.work);
  if (rc = appendline(step, "commit " + sumtext(step.expnew)); rc != 0) {
    ownfile(step.work);
    say(" *** ERROR - The record " + step.record + " of the run could not be stored: " + ioreason(rc));
    stop();
  }
  step.committed = true;
  state = COMMITTED;
  rc = settle(step, done);
  state = 0;
  if (rc != 0 && !done.cleanup) {
    say(" *** ERROR - The experiment file " + step.exp + " could not take its new version (" + step.work +
        "): " + ioreason(rc) + "; the next run on it puts it in place");
    stop();
  }
  if (rc != 0)
    say(" *** WARNING - The run on " + step.exp + " is complete, but its step files could not all be removed (" +
        *done.failed + ": " + ioreason(rc) + "): " + leftover(step) + " left, which the next run on it removes");
  if (done.notes.size() > 0)
    say(" *** WARNING - The step of this run on " + step.exp + " is finished" + done.notes.text());
}

// --- the next run's repair ---------------------------------------------------------------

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
  return p && p->pw_name ? "user " + std::string(p->pw_name) + " (uid " + std::to_string(uid) + ")"
                         : "the user of uid " + std::to_string(uid);
}

// Another user's record: that user's next run does the repair (I6).
[[noreturn]] void otheruser(const Step& s, unsigned uid) {
  say(" *** ERROR - " + s.record + " belongs to " + username(uid) +
      ", not to the user of this run: when it is the record of a run of that user's on " + s.exp +
      " that did not finish, that user's next run of DIFCON or HKLPACK on it finishes the repair; nothing is changed");
  stop();
}

// The record beside X read into S, or the run stopped with nothing changed. Whose record it is
// is told by the file's owner: a user's copy of a folder is that user's to repair.
void readrecord(Step& s) {
  struct stat st;
  const std::string asrecord = "the record of a run on " + s.exp;
  if (std::string why = notown(s.record, st); !why.empty()) nottaken(s.record, asrecord, why);
  if (st.st_uid != ::geteuid()) otheruser(s, st.st_uid);
  std::string text;
  if (int rc = readall(s.record, text, RECORDLIMIT); rc != 0) {
    if (rc == EFBIG) nottaken(s.record, asrecord, "it is not a whole record of this system's");
    say(" *** ERROR - " + s.record + ", the record of a run on " + s.exp + " that did not finish, cannot be read: " +
        ioreason(rc) + "; nothing is changed, and the next run on it tries again");
    stop();
  }
  if (!parserecord(text, s)) nottaken(s.record, asrecord, "it is not a whole record of this system's");
}

// The line of a repair that is done.
std::string repaired(const Step& s, const Done& d) {
  std::string line = " *** WARNING - A run on " + s.exp;
  Line names;
  if (s.committed && !d.backward) {
    line += " had finished changing it: ";
    if (d.forward) line += s.exp + " is put in place as it left it, and ";
    if (d.nold == 0) {
      line += "what it left is removed";
    } else {
      addlist(names, d.old, d.nold);
      line += std::string(d.nold == 1 ? "the old copy it kept of " : "the old copies it kept of ") + names.text() +
              (d.nold == 1 ? " is" : " are") + " removed";
    }
    return line + d.notes.text();
  }
  line += d.backward ? " had finished changing it, but its new version of it (" + s.work + ") is gone: "
                     : std::string(" did not finish: ");
  if (d.nback == 0) {
    line += (d.xchanged ? "its" : s.exp + " and its") + (d.nmade == 0 ? "" : " other") +
            " reflection files are as they were before it";
  } else {
    addlist(names, d.back, d.nback);
    line += std::string(names.text()) + (d.nback == 1 ? " is put back as it was before it changed it"
                                                       : " are put back as they were before it changed them");
  }
  if (d.nmade > 0) {
    names.clear();
    addlist(names, d.made, d.nmade);
    line += std::string(", and ") + names.text() + ", which it made, " + (d.nmade == 1 ? "is" : "are") + " removed";
  }
  return line + d.notes.text();
}

// The end of a step a run left: settled, or the run stopped with the record kept.
void recoverstep(Step& s) {
  for (Kept& k : s.kept) {
    k.target = standsfor(k.file, k.link);
    k.mine = true;
    k.now = k.puts.empty() ? k.old : k.puts.back();
  }
  s.workmine = true;
  names(s);
  for (const Kept& k : s.kept)
    if (!k.target.empty()) {
      removeleftovers(k.target);
      removeleftovers(k.mark);
    }
  Done d;
  const int rc = settle(s, d);
  const std::string run = " *** ERROR - A run on " + s.exp + (s.committed ? " had finished changing it" : " did not finish");
  if (rc != 0 && d.cleanup) {
    say(run + ", and what it left cannot be removed: " + *d.failed + ": " + ioreason(rc) +
        "; the next run on it removes it");
    stop();
  }
  if (rc != 0 && d.changes == 0) {
    say(run + ", and " + *d.failed + (d.reading ? " cannot be read: " : " cannot be changed: ") + ioreason(rc) +
        "; nothing is changed, and the next run on it tries again");
    stop();
  }
  if (rc != 0) {
    say(run + ", and its repair was cut short at " + *d.failed + ": " + ioreason(rc) +
        "; the next run on it does it again");
    stop();
  }
  say(repaired(s, d));
}

// The temporary reflection files NAME.Shh.tmp-<n> and NAME.Mhh.tmp-<n> beside the
// experiment file of STEM ("A." for A.EXP): their names without the ".tmp-<n>".
std::vector<std::string> reffiles(const std::string& stem, std::string_view suffix) {
  std::set<std::string> found;
  const std::string dir = folderof(stem);
  const std::size_t slash = stem.rfind('/');
  const std::string base = slash == std::string::npos ? stem : stem.substr(slash + 1);
  const std::string lead = slash == std::string::npos ? std::string() : stem.substr(0, slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return {};
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() < base.size() + 3 + suffix.size() || n.compare(0, base.size(), base) != 0) continue;
    const std::string rest = n.substr(base.size());
    const bool kind = rest[0] == 'S' || rest[0] == 'M';
    const bool digits = std::isdigit(static_cast<unsigned char>(rest[1])) && std::isdigit(static_cast<unsigned char>(rest[2]));
    if (kind && digits && rest.compare(3, suffix.size(), suffix) == 0 &&
        (suffix == TEMPMARK ? rest.size() > 3 + suffix.size() : rest.size() == 3 + suffix.size()))
      found.insert(lead + base + rest.substr(0, 3));
  }
  ::closedir(d);
  return {found.begin(), found.end()};
}

// Under the run's lock every temporary file of this experiment is an earlier run's; a plot
// scratch file is one when its run is gone. Cleared once the repair is done or found needless.
void sweep(const std::string& exp) {
  removeleftovers(exp + std::string(STEPRECORD));
  for (const std::string& f : reffiles(filestem(exp), TEMPMARK)) removeleftovers(f);
  for (const std::string& f : reffiles(filestem(exp), ""))
    if (std::string t = replacedfile(f); !t.empty()) {
      removeleftovers(t);
      removeleftovers(t + std::string(KEPTCOPY));
    }
  removegone("PLOTFL.TMP");
}

// The step's files found without a record, before any question is asked: one that only
// repeats the file it stands for is removed; any other stops the run with nothing changed.
void strays(const std::string& exp, const std::string& record) {
  std::vector<std::pair<std::string, std::string>> found;  // the step's file, the file it stands for
  const std::string xt = replacedfile(exp);
  if (xt == exp) found.push_back({xt + std::string(WORKCOPY), xt});
  for (const std::string& f : reffiles(filestem(exp), KEPTCOPY)) found.push_back({f + std::string(KEPTCOPY), f});
  const std::size_t here = found.size();
  if (!xt.empty() && xt != exp) found.push_back({xt + std::string(WORKCOPY), xt});
  for (const std::string& f : reffiles(filestem(exp), ""))
    if (std::string t = replacedfile(f); !t.empty() && t != f) found.push_back({t + std::string(KEPTCOPY), t});
  std::vector<std::string> drop, keep, elsewhere;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const auto& [name, of] = found[i];
    Seen a, b;
    if (int rc = see(name, 1, true, a); rc != 0) {
      say(" *** ERROR - " + name + " cannot be looked at: " + ioreason(rc) + "; nothing is changed");
      stop();
    }
    if (!a.sum.there() && !a.other) continue;
    // Only the experiment's own names are removed: a copy beside the file a link leads to may
    // be another experiment's.
    if (i >= here) elsewhere.push_back(name);
    else if (!a.other && see(of, 1, false, b) == 0 && is(b, a.sum)) drop.push_back(name);
    else keep.push_back(name);
  }
  if (!keep.empty())
    say(" *** ERROR - " + listed(keep) + (keep.size() == 1 ? " is" : " are") + " in the way of a run on " + exp +
        ": no record of a run (" + record + ") is beside " + (keep.size() == 1 ? "it" : "them") +
        ", and " + (keep.size() == 1 ? "it is not a copy" : "they are not copies") +
        " of the file it stands for; nothing is changed: give " + (keep.size() == 1 ? "it" : "them") +
        " another name to run on " + exp);
  // Beside the file a link leads to, a kept copy may be another experiment's, whose record is
  // in its own folder: never removed, and the run does not go on over it.
  if (!elsewhere.empty()) {
    const bool one = elsewhere.size() == 1;
    say(" *** ERROR - " + listed(elsewhere) + (one ? " is" : " are") + " in the way of a run on " + exp + ": " +
        (one ? "it is beside the file" : "they are beside the files") + " that reflection files of " + exp +
        " link to, and no record of a run (" + record + ") is beside " + exp + ": " + (one ? "it" : "they") +
        " may be kept by an unfinished run on another experiment linked to the same files, which that experiment's "
        "next run ends; nothing is changed: where no such run keeps " + (one ? "it" : "them") + ", give " +
        (one ? "it" : "them") + " another name to run on " + exp);
  }
  if (!keep.empty() || !elsewhere.empty()) stop();
  for (const std::string& n : drop) ::unlink(n.c_str());
}

// The index in the armed step's files of the reflection file NAME (by its name or the file it
// leads to); past the end when there is no step or NAME is none of its files.
std::size_t stepfile(const std::string& name) {
  if (state != ARMED) return step.kept.size();
  std::size_t i = 0;
  while (i < step.kept.size() && step.kept[i].file != name && step.kept[i].target != name) ++i;
  return i;
}

// The PUT line of the new version SUM (no file: a removal) of the step's file I, stored before
// it is put in place (I1).
int noteput(std::size_t i, const Sum& sum) {
  if (int rc = appendline(step, "put " + std::to_string(i) + " " + sumtext(sum)); rc != 0) return rc;
  step.kept[i].puts.push_back(sum);
  return 0;
}

}  // namespace

DataStep::DataStep(int iuexp, const std::vector<std::string>& files, std::string_view undone) : iuexp_(iuexp) {
  begin(iuexp, files, undone);
}

void DataStep::commit() { kvel::commit(iuexp_); }

int putfile(const std::string& temp, const std::string& target) {
  SignalsHeld held;
  if (const std::size_t i = stepfile(target); i < step.kept.size()) {
    Seen n;
    if (int rc = see(temp, step.nonce, true, n); rc != 0) return rc;
    if (int rc = noteput(i, n.sum); rc != 0) return rc;
  }
  return replacefile(temp.c_str(), target.c_str());
}

int dropfile(const std::string& name) {
  SignalsHeld held;
  if (const std::size_t i = stepfile(name); i < step.kept.size())
    if (int rc = noteput(i, Sum{}); rc != 0) return rc;
  return ::unlink(name.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

void recoverexp(std::string_view expfile) {
  Step s;
  s.exp = std::string(expfile);
  s.record = s.exp + std::string(STEPRECORD);
  s.dir = folderof(s.exp);
  SignalsHeld held;
  struct stat st;
  if (::lstat(s.record.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      say(" *** ERROR - " + s.record + " cannot be looked at: " + ioreason(errno) + "; nothing is changed");
      stop();
    }
    strays(s.exp, s.record);
  } else {
    readrecord(s);
    recoverstep(s);
  }
  sweep(s.exp);
}

}  // namespace kvel
