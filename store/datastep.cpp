#include "store/datastep.hpp"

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
#include "store/datastepstate.hpp"
#include "store/run.hpp"

namespace kvel {

using namespace datastep;

namespace {

constexpr std::string_view MAGIC = "KVEL data step 4";
// The record of the version before, whose commit renamed the work copy over X and whose
// checksums were of another kind: told, and left to be finished by hand.
constexpr std::string_view MAGIC3 = "KVEL data step 3";
constexpr std::size_t RECORDLIMIT = 1 << 23;
constexpr int MAXASIDE = 999;  // the numbers of <f>.kept-<n> tried

// The chunks of the copy-back are those the checksums are made of.
static_assert(CHUNK == static_cast<long long>(Checksum::CHUNK));

Step step;
// The state of this run's own step: ARMED from the end of begin() to the COMMIT line,
// COMMITTED until its files are removed; an end of the run acts on ARMED only.
volatile std::sig_atomic_t running = NONE;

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
Line said;  // the line of the run's own end
Line notes;  // the clauses of the last plan, rendered

// "A", "A and B", "A, B and C" of the N names at NAMES.
void addlist(Line& l, const std::string* const* names, int n) {
  for (int i = 0; i < n; ++i) {
    l.add(i == 0 ? "" : i + 1 == n ? " and " : ", ");
    l.add(*names[i]);
  }
}

// The clauses of plan P, each "; A<mid>B<tail>", into NOTES (signal-safe).
const Line& rendered(const Plan& p) {
  notes.clear();
  for (int i = 0; i < p.nnotes; ++i) {
    const Note& n = p.notes[static_cast<std::size_t>(i)];
    notes.add("; ");
    notes.add(*n.a);
    notes.add(n.mid);
    if (n.b) notes.add(*n.b);
    notes.add(n.tail);
  }
  return notes;
}

// --- async-signal-safe steps -------------------------------------------------------------

int syncdirs(const Step& s) {
  int first = 0;
  for (const std::string& d : s.dirs)
    if (int rc = syncfolder(d.c_str()); rc != 0 && first == 0) first = rc;
  return first;
}

// The error number RC of a removal, 0 where the name was gone already.
int gone(int rc) { return rc == ENOENT ? 0 : rc; }

// What the file NAME holds, from the nonce (signal-safe): 0 or the error number of a read that
// failed. With NOFOLLOW a link or a file of another kind under the name is OTHER.
int see(const std::string& name, std::uint64_t nonce, bool nofollow, Seen& s) {
  s = Seen{};
  struct stat st;
  if (int rc = nofollow ? statname(name.c_str(), st) : statfile(name.c_str(), st); rc != 0)
    return rc == ENOENT || rc == ENOTDIR ? 0 : rc;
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
bool absent(const Seen& s) { return !s.present(); }

bool isput(const Kept& k) {
  for (const Sum& p : k.puts)
    if (is(k.cur, p)) return true;
  return false;
}

long long chunks(long long size) { return size <= 0 ? 0 : (size + CHUNK - 1) / CHUNK; }
// The length of chunk I of a file of SIZE bytes: CHUNK, less for the last, 0 past the end.
long long chunklen(long long size, long long i) { return std::clamp(size - i * CHUNK, 0LL, CHUNK); }

// The bytes of the file open on FD, from the nonce, whole and chunk by chunk into CHUNKSUMS.
// 0 or the error number.
int sumchunks(int fd, std::uint64_t nonce, Sum& whole, std::vector<std::uint64_t>& chunksums) {
  static char buf[1 << 16];
  chunksums.clear();
  Checksum all(nonce);
  long long at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    // Fed up to each chunk's end, so that each chunk's checksum is read as it ends.
    for (ssize_t i = 0; i < n;) {
      const ssize_t take = std::min<ssize_t>(n - i, CHUNK - static_cast<ssize_t>(all.count() % CHUNK));
      all.add(buf + i, static_cast<std::size_t>(take));
      i += take;
      if (all.count() % CHUNK == 0) chunksums.push_back(all.chunk());
    }
    at += n;
  }
  if (all.count() % CHUNK != 0) chunksums.push_back(all.chunk());
  whole = Sum{at, all.value()};
  return 0;
}

// Whether chunk I of X must be written by the copy-back: it is past X's old end, or differs.
bool differs(const Step& s, long long i) {
  return chunklen(s.expold.size, i) != chunklen(s.expnew.size, i) ||
         s.oldchunks[static_cast<std::size_t>(i)] != s.newchunks[static_cast<std::size_t>(i)];
}

// The copy-back (signal-safe): into X open on XFD, each run of chunks that differ, read from
// the work copy open on WFD, ascending, in writes of 64 KiB at most; stored; then X cut to its
// new size and stored again. Every chunk of X holds its old or its new bytes at every instant
// (a chunk is a sector), so a cut copy-back is rolled forward by the next run. 0 or the error
// number.
int copyback(const Step& s, int xfd, int wfd) {
  static char buf[1 << 16];
  const long long n = chunks(s.expnew.size);
  for (long long i = 0; i < n;) {
    if (!differs(s, i)) {
      ++i;
      continue;
    }
    long long j = i + 1;
    while (j < n && differs(s, j) && (j + 1 - i) * CHUNK <= static_cast<long long>(sizeof buf)) ++j;
    const long long at = i * CHUNK, len = std::min(j * CHUNK, s.expnew.size) - at;
    for (long long got = 0; got < len;) {
      const ssize_t r = ::pread(wfd, buf + got, static_cast<std::size_t>(len - got), static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return r < 0 ? errno : EIO;
      got += r;
    }
    if (int rc = writeallat(xfd, buf, static_cast<std::size_t>(len), at); rc != 0) return rc;
    i = j;
  }
  if (int rc = syncfile(xfd); rc != 0) return rc;
  struct stat st;
  if (::fstat(xfd, &st) != 0) return errno;
  if (st.st_size > s.expnew.size) {
    if (::ftruncate(xfd, static_cast<off_t>(s.expnew.size)) != 0) return errno;
    if (int rc = syncfile(xfd); rc != 0) return rc;
  }
  return 0;
}

// What X holds for the committed step S, read chunk by chunk against the record (signal-safe):
// S.cur and S.xholds. A chunk is taken as not yet written where it holds its old bytes, if
// any, then zeros up to no further than its new length, or lies past X's end where X never
// reached before: an extending write cut by a power cut shows so on some file systems (I4).
int holds(Step& s) {
  static char buf[1 << 16];
  s.cur = Seen{};
  struct stat st;
  if (int rc = statfile(s.target.c_str(), st); rc != 0) {
    if (rc != ENOENT && rc != ENOTDIR) return rc;
    s.xholds = Holds::missing;
    return 0;
  }
  if (!S_ISREG(st.st_mode)) {
    s.cur.other = true;
    s.xholds = Holds::other;
    return 0;
  }
  const int fd = openfile(s.target.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fd == -ENOENT ? (s.xholds = Holds::missing, 0) : -fd;
  Checksum all(s.nonce);
  bool each = true;  // every chunk so far old, new or not yet written
  long long at = 0, i = 0;
  std::size_t have = 0;  // bytes of chunk I in BUF's front
  int rc = 0;
  auto judge = [&](const char* c, long long len) {
    const long long ol = chunklen(s.expold.size, i), nl = chunklen(s.expnew.size, i);
    const auto sum = [&](long long n) { return Checksum::chunkof(s.nonce, c, static_cast<std::size_t>(n)); };
    const auto oldsum = [&] { return s.oldchunks[static_cast<std::size_t>(i)]; };
    const auto newsum = [&] { return s.newchunks[static_cast<std::size_t>(i)]; };
    bool ok = (len == ol && (ol == 0 || sum(len) == oldsum())) || (len == nl && (nl == 0 || sum(len) == newsum()));
    // X shrinks: its new last chunk written over the old one, the old bytes after it not yet cut.
    if (!ok && s.tailed && i == s.expnew.size / CHUNK && len == ol && sum(nl) == newsum())
      ok = Checksum::chunkof(s.nonce, c + nl, static_cast<std::size_t>(len - nl)) == s.tailsum;
    // X grows: its old last chunk written with new bytes, its size not yet grown.
    if (!ok && s.headed && i == s.expold.size / CHUNK && len == ol && sum(ol) == s.headsum) ok = true;
    if (!ok && len > ol && len <= nl && (ol == 0 || sum(ol) == oldsum())) {
      ok = true;
      for (long long b = ol; b < len && ok; ++b) ok = c[b] == 0;
    }
    each = each && ok;
    ++i;
  };
  for (;;) {
    const ssize_t n = ::read(fd, buf + have, sizeof buf - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rc = errno;
      break;
    }
    all.add(buf + have, static_cast<std::size_t>(n));
    at += n;
    have += static_cast<std::size_t>(n);
    std::size_t off = 0;
    while (have - off >= static_cast<std::size_t>(CHUNK) || (n == 0 && have > off)) {
      const long long len = std::min<long long>(CHUNK, static_cast<long long>(have - off));
      judge(buf + off, len);
      off += static_cast<std::size_t>(len);
    }
    std::memmove(buf, buf + off, have - off);
    have -= off;
    if (n == 0) break;
  }
  ::close(fd);
  if (rc != 0) return rc;
  // The chunks past X's end: never there before, or X is short of its old bytes.
  for (; i < std::max(chunks(s.expold.size), chunks(s.expnew.size)); ++i)
    if (chunklen(s.expold.size, i) > 0 && chunklen(s.expnew.size, i) > 0) each = false;
  s.cur.sum = Sum{at, all.value()};
  s.xholds = s.cur.sum == s.expnew ? Holds::committed
             : s.cur.sum == s.expold ? Holds::before
             : each ? Holds::between
                    : Holds::other;
  return 0;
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
    if (statname(room.c_str(), st) == ENOENT) return true;
  }
  return false;
}

// Renames the step's file NAME aside to a free BASE.kept-<n> in ROOM: never over a file (I5).
int putaside(const std::string& name, const std::string& base, std::string& room) {
  if (!asidename(base, room)) return EEXIST;
  return renameto(name.c_str(), room.c_str());
}

// Everything a repair needs to know, read before anything is changed (the next run's, or an
// end of the run inside its step).
int look(Step& s, Plan& p) {
  p.reading = true;
  if (s.state == COMMITTED) {
    if (int rc = holds(s); rc != 0) return p.failed = &s.exp, rc;
  } else if (int rc = see(s.target, s.nonce, false, s.cur); rc != 0) {
    return p.failed = &s.exp, rc;
  }
  if (int rc = see(s.work, s.nonce, true, s.wseen); rc != 0) return p.failed = &s.work, rc;
  for (Kept& k : s.kept) {
    k.cur = k.kept = Seen{};
    if (k.target.empty()) continue;
    if (int rc = see(k.target, s.nonce, false, k.cur); rc != 0) return p.failed = &k.file, rc;
    if (k.mine)
      if (int rc = see(k.mark, s.nonce, true, k.kept); rc != 0) return p.failed = &k.mark, rc;
  }
  p.reading = false;
  return 0;
}

// What the run's own step holds, known without reading a file again: X and its work copy as
// SUMX and SUMW, each reflection file as its last PUT, each kept copy as it was kept: the run's
// own commit plans from these, reading none of its files again.
void known(Step& s, const Sum& sumx, const Sum& sumw) {
  s.cur = Seen{sumx, false};
  s.xholds = sumx == s.expnew ? Holds::committed : sumx == s.expold ? Holds::before : Holds::other;
  s.wseen = Seen{sumw, false};
  for (Kept& k : s.kept) {
    k.cur = Seen{k.puts.empty() ? k.old : k.puts.back(), false};
    k.kept = k.mine ? Seen{k.old, false} : Seen{};
  }
}

// Applies plan P to S (signal-safe): its steps in order, the first failure ending it. 0 or the
// error number, P saying where it failed.
int apply(Step& s, Plan& p) {
  p.changes = 0;
  p.cleanup = p.reading = false;
  p.failed = nullptr;
  for (int i = 0; i < p.nacts; ++i) {
    Action& a = p.acts[static_cast<std::size_t>(i)];
    p.cleanup = a.cleanup;
    int rc = 0;
    switch (a.act) {
      case Act::aside:
        rc = putaside(*a.from, *a.base, *a.room);
        break;
      case Act::restore:
        rc = replacefile(a.from->c_str(), a.to->c_str());  // (I8)
        break;
      case Act::unmake:
      case Act::remove:
        rc = gone(removename(a.from->c_str()));
        break;
      case Act::forward: {
        const int wfd = openfile(s.work.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        const int xfd = wfd < 0 ? wfd : openfile(s.target.c_str(), O_WRONLY | O_CLOEXEC);
        rc = xfd < 0 ? -xfd : copyback(s, xfd, wfd);
        if (xfd >= 0) ::close(xfd);
        if (wfd >= 0) ::close(wfd);
        break;
      }
      case Act::putin:
        rc = replacefile(s.work.c_str(), s.target.c_str());
        break;
      case Act::sync:
        rc = syncdirs(s);
        break;
      case Act::record:
        if (s.recordfd >= 0) ::close(s.recordfd);
        s.recordfd = -1;
        rc = gone(removename(s.record.c_str()));
        if (rc == 0 && (rc = syncfolder(s.dir.c_str())) != 0) {
          p.failed = &s.dir;
          return rc;
        }
        break;
    }
    if (rc != 0) {
      p.failed = a.said;
      return rc;
    }
    if (!a.cleanup && a.act != Act::sync) ++p.changes;
  }
  return 0;
}

// --- the plan ----------------------------------------------------------------------------

Action& act(Plan& p, Act a, const std::string* said, bool cleanup = false) {
  Action& x = p.acts[static_cast<std::size_t>(p.nacts++)];
  x = Action{};
  x.act = a;
  x.said = said;
  x.cleanup = cleanup;
  return x;
}

void aside(Plan& p, const std::string& from, const std::string& base, std::string& room, const std::string& said) {
  Action& x = act(p, Act::aside, &said);
  x.from = &from;
  x.base = &base;
  x.room = &room;
}

void note(Plan& p, const std::string& a, const char* mid, const std::string* b = nullptr, const char* tail = "") {
  p.notes[static_cast<std::size_t>(p.nnotes++)] = Note{&a, mid, b, tail};
}

// A kept copy that no longer holds the bytes it kept is changed since: kept aside, never
// removed (I5).
void keptchanged(Plan& p, Kept& k) {
  if (!k.mine || absent(k.kept) || is(k.kept, k.old)) return;
  aside(p, k.mark, k.target, k.aside, k.mark);
  note(p, k.aside, " holds the copy the run kept of ", &k.file, ", changed since");
  k.kept = Seen{};
}

// The rollback of reflection file K: back as it was where it holds a version the step put, or
// is missing where the step recorded a change of it and X is as the record found it (a rename
// that could not replace, a removal); left as it is where it holds another version, or is
// missing otherwise (the record may be another folder's) (I5).
void rollbackfile(Plan& p, Kept& k, bool xbefore, bool keepnew) {
  const bool keptok = k.mine && is(k.kept, k.old);
  if (k.existed ? is(k.cur, k.old) : absent(k.cur)) return keptchanged(p, k);
  const bool missing = absent(k.cur);
  const bool steps = !k.cur.other && (missing ? k.existed && (xbefore || keepnew) && !k.puts.empty() : isput(k));
  if (!steps) {
    const bool away = k.mine && k.kept.present();
    if (away) aside(p, k.mark, k.target, k.aside, k.mark);
    if (missing) {
      note(p, k.file, away ? " is missing, and is left so, " : " is missing, and is left so", away ? &k.aside : nullptr,
           !away ? "" : keptok ? " holding it as it was before the run" : " holding the copy the run kept of it");
    } else {
      note(p, k.file, away ? " was changed since and is left as it is, " : " was changed since and is left as it is",
           away ? &k.aside : nullptr,
           !away ? "" : keptok ? " holding it as it was before the run" : " holding the copy the run kept of it");
    }
    k.kept = Seen{};
    return;
  }
  // The run's own new version, not put in place, is kept aside.
  if (keepnew && !missing) {
    aside(p, k.target, k.target, k.newaside, k.file);
    note(p, k.newaside, " holds the run's version of ", &k.file);
  }
  if (!k.existed) {
    if (!keepnew) {
      act(p, Act::unmake, &k.file).from = &k.target;
      p.made[p.nmade++] = &k.file;
    }
    return;
  }
  if (!keptok) {
    note(p, k.file, " cannot be put back: no copy of it as it was is left");
    return keptchanged(p, k);
  }
  Action& r = act(p, Act::restore, &k.file);
  r.from = &k.mark;
  r.to = &k.target;
  k.kept = Seen{};
  p.back[p.nback++] = &k.file;
}

// The roll forward of X: the copy-back where X is as before or between (each chunk old or
// new), the work copy renamed to X's name where X is gone, X left as it is where it holds
// another version (I5).
void forwardexp(Plan& p, Step& s) {
  const bool worknew = s.workmine && is(s.wseen, s.expnew);
  switch (s.xholds) {
    case Holds::committed:
      return;
    case Holds::before:
    case Holds::between:
    case Holds::missing:
      if (!worknew) {
        // A work copy that no longer holds the committed bytes is kept, never removed (I5).
        if (s.workmine && s.wseen.present()) {
          aside(p, s.work, s.target, s.aside, s.work);
          note(p, s.exp, " cannot be put in place as the run left it: its work copy was changed since, and is kept as ",
               &s.aside);
          s.wseen = Seen{};
        } else {
          note(p, s.exp, " cannot be put in place as the run left it: its work copy is gone");
        }
        return;
      }
      act(p, s.xholds == Holds::missing ? Act::putin : Act::forward, &s.exp);
      if (s.xholds == Holds::missing) s.wseen = Seen{};
      p.forward = true;
      return;
    case Holds::other:
      break;
  }
  const bool away = s.workmine && s.wseen.present();
  if (away) aside(p, s.work, s.target, s.aside, s.work);
  note(p, s.exp, away ? " was changed since and is left as it is, " : " was changed since and is left as it is",
       away ? &s.aside : nullptr, !away ? "" : worknew ? " holding it as the run left it" : " holding the run's copy of it");
  s.wseen = Seen{};
}

}  // namespace

namespace datastep {

void plan(Step& s, bool keepnew, Plan& p) {
  p.nacts = p.nnotes = p.nback = p.nmade = 0;
  p.forward = p.xchanged = false;
  const bool committed = s.state == COMMITTED;
  // A committed step goes on to the state after it, unless X is still as before and its new
  // version is gone (moved away): then back to the state before, which X and the kept copies
  // still make whole.
  p.backward = committed && s.xholds == Holds::before && !(s.workmine && is(s.wseen, s.expnew));
  if (committed && !p.backward) {
    forwardexp(p, s);
    // Where X is not the committed state, the old copies may be all that is left of the state
    // before: kept aside, never removed.
    const bool xnew = p.forward || s.xholds == Holds::committed;
    for (Kept& k : s.kept) {
      if (k.target.empty()) continue;
      const bool fnew = is(k.cur, k.now) || (!k.now.there() && absent(k.cur));
      if (!fnew) note(p, k.file, " was changed since and is left as it is");
      if (!xnew && k.mine && k.kept.present()) {
        aside(p, k.mark, k.target, k.aside, k.mark);
        note(p, k.aside, " holds the copy the run kept of ", &k.file,
             is(k.kept, k.old) ? " as it was before the run" : ", changed since");
        k.kept = Seen{};
      }
      keptchanged(p, k);
    }
  } else {
    const bool xbefore = is(s.cur, s.expold);
    if (!xbefore) {
      p.xchanged = true;
      if (!keepnew) note(p, s.exp, " was changed since and is left as it is");
    }
    for (Kept& k : s.kept)
      if (!k.target.empty()) rollbackfile(p, k, xbefore, keepnew);
    if (keepnew && s.workmine && s.wseen.present()) {
      aside(p, s.work, s.target, s.aside, s.work);
      note(p, s.aside, " holds the run's version of ", &s.exp);
      s.wseen = Seen{};
    }
  }
  act(p, Act::sync, &s.dir);
  // The step's files removed once every file holds what it should, the record last (I7).
  if (s.workmine && s.wseen.present()) act(p, Act::remove, &s.work, true).from = &s.work;
  for (Kept& k : s.kept) {
    if (!k.mine || absent(k.kept)) continue;
    act(p, Act::remove, &k.mark, true).from = &k.mark;
  }
  Action& last = act(p, Act::sync, &s.dir, true);
  (void)last;
  act(p, Act::record, &s.record, true);
}

}  // namespace datastep

namespace {

// The end of a step, the run's own or one a record names (signal-safe): its files read, then
// the plan applied. 0 or the error number, P saying what was done and where it failed.
int settle(Step& s, Plan& p) {
  p.nacts = p.nnotes = 0;
  p.failed = nullptr;
  p.changes = 0;
  p.cleanup = false;
  if (int rc = look(s, p); rc != 0) return rc;
  plan(s, false, p);
  return apply(s, p);
}

Plan done;

void saw(const char* text) { writeall(1, text, std::strlen(text)); }

// Every end of the run inside the step (signal-safe): the step is put back. The run's own new
// files go first, while the record still names the step.
void endstep(bool insignal) {
  if (running != ARMED) return;
  if (!insignal) std::fflush(stdout);
  removeown();
  const int rc = settle(step, done);
  running = NONE;
  said.clear();
  if (rc != 0) {
    said.add(" *** ERROR - The step of this run on ");
    said.add(step.exp);
    said.add(" could not be put back whole: ");
    said.add(*done.failed);
    said.add(": ");
    const char* reason = ::strerrordesc_np(rc);  // strerror() may take the locale's lock
    said.add(reason ? reason : "unknown error");
    said.add("; the next run on it does so\n");
  } else {
    said.add(step.undone);
    said.add(rendered(done).text());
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
  std::string text;
  if (statname(name.c_str(), st) != 0 || !S_ISLNK(st.st_mode) || linkof(name.c_str(), text) != 0) return std::string();
  return text;
}

// The file the name NAME, a link of the text TEXT when the step began ("" for none), stands
// for now: where the link leads while it has that text, else where that text leads from
// NAME's folder, so that the file the step changed is found even when the link was changed.
std::string standsfor(const std::string& name, const std::string& text) {
  if (text.empty()) return name;
  if (linktext(name) == text)
    if (std::string t = replacedfile(name); !t.empty()) return t;
  const std::string to = text[0] == '/' ? text : folderof(name) + "/" + text;
  const std::string real = realname(folderof(to).c_str());
  return real.empty() ? real : real + "/" + to.substr(to.rfind('/') + 1);
}

std::string bootid() {
  std::string id;
  if (readall("/proc/sys/kernel/random/boot_id", id, 64) != 0) id.clear();
  while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
  return id.empty() ? "-" : id;
}

std::string sumtext(const Sum& s) { return std::to_string(s.size) + " " + hex16(s.sum); }

// Chunk sums as one word of 16 hexadecimal digits each ("-" for none).
std::string chunktext(const std::vector<std::uint64_t>& c) {
  if (c.empty()) return "-";
  std::string t;
  t.reserve(c.size() * 16);
  for (std::uint64_t v : c) t += hex16(v);
  return t;
}
bool parsechunks(const std::string& word, long long size, std::vector<std::uint64_t>& c) {
  c.clear();
  const std::size_t n = static_cast<std::size_t>(chunks(size));
  if (word == "-") return n == 0;
  if (word.size() != n * 16) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string h = word.substr(i * 16, 16);
    if (h.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    c.push_back(std::strtoull(h.c_str(), nullptr, 16));
  }
  return true;
}

// Whether X shrinks from OLDSIZE to NEWSIZE inside a chunk: it then has a tail sum; whether
// it grows from a size inside a chunk: it then has a head sum. The COMMIT line's edge word is
// the one it has, "-" for neither.
bool tails(long long oldsize, long long newsize) { return oldsize > newsize && newsize % CHUNK != 0; }
bool heads(long long oldsize, long long newsize) { return newsize > oldsize && oldsize % CHUNK != 0; }
std::string edgetext(const Step& s) { return s.tailed ? hex16(s.tailsum) : s.headed ? hex16(s.headsum) : "-"; }
bool parseedge(const std::string& word, long long oldsize, long long newsize, Step& s) {
  s.tailed = tails(oldsize, newsize);
  s.headed = heads(oldsize, newsize);
  if (!s.tailed && !s.headed) return word == "-";
  if (word.size() != 16 || word.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  (s.tailed ? s.tailsum : s.headsum) = std::strtoull(word.c_str(), nullptr, 16);
  return true;
}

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
    const std::vector<std::string> w = fields(line.substr(0, sp), ' ');
    if (std::sscanf(line.c_str(), "put %u %lld %llx", &i, &size, &sum) == 3 && i < s.kept.size()) {
      s.kept[i].puts.push_back(Sum{size, sum});
    } else if (w.size() == 7 && w[0] == "commit" && std::sscanf(line.c_str(), "commit %lld %llx", &size, &sum) == 2 &&
               w[3] == std::to_string(CHUNK) && parseedge(w[4], s.expold.size, size, s) &&
               parsechunks(w[5], s.expold.size, s.oldchunks) && parsechunks(w[6], size, s.newchunks)) {
      s.expnew = Sum{size, sum};
      s.state = COMMITTED;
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
  if (lines.size() < 3 || lines.size() > 3 + MAXFILES) return false;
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
  s.state = ARMED;
  return parselines(text, headend + 1, s);
}

// Appends the line BODY to the record and stores it before what it covers is done (I1).
// A line that fails is cut off again, so that no later line is glued to a part of it (which
// would make that line torn); where it cannot be, no line follows it.
int appendline(Step& s, const std::string& body) {
  if (s.spoiled || s.recordfd < 0) return s.spoiled ? EIO : EBADF;
  const std::string line = appended(s, body);
  struct stat st;
  if (::fstat(s.recordfd, &st) != 0) return errno;
  int rc = writeall(s.recordfd, line.data(), line.size());
  if (rc == 0) rc = syncfile(s.recordfd);
  if (rc != 0 && (::ftruncate(s.recordfd, st.st_size) != 0 || syncfile(s.recordfd) != 0)) s.spoiled = true;
  return rc;
}

// The names of S made from its experiment file, the files it stands for and their folders,
// with room for the names a repair may make.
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
    k.newaside.reserve(k.target.size() + 16);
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
    removename(name.c_str());
    disown(name);
  }
  return rc;
}

// --- the step ----------------------------------------------------------------------------

// Why a call failed, the file system named where it has no such call.
std::string why(int rc) {
  return nosuchcall(rc) || rc == ENOSYS ? "the folder's file system cannot do what it needs (" + ioreason(rc) + ")"
                                        : ioreason(rc);
}

[[noreturn]] void cannotkeep(const std::string& what, const std::string& why) {
  // What the dialogue wrote before the step (DIFCON's history record, the phase editor's
  // changes) stays written: only the step's own files are untouched.
  say(" *** ERROR - " + what + " cannot be kept before it is changed: " + why +
      "; the run stops before its data step, which has changed nothing");
  stop();
}

std::string inway(const std::string& name) { return name + " is in the way (it is no file of this run's)"; }

// Undoes what begin() made of S before the step was armed, then stops with nothing changed.
[[noreturn]] void unkeep(Step& s, const std::string& what, const std::string& reason) {
  Plan& p = done;
  if (int rc = settle(s, p); rc != 0)
    say(" *** ERROR - What this run made before its step on " + s.exp + " could not all be removed: " +
        *p.failed + ": " + ioreason(rc) + "; the next run on it does so");
  disown(s.work);
  cannotkeep(what, reason);
}

// Whether this run may rename over or remove the file NAME in its folder: "" or why not.
std::string mayreplace(const std::string& name) {
  const std::string dir = folderof(name);
  if (int rc = mayuse(dir.c_str(), W_OK | X_OK); rc != 0)
    return "its folder " + dir + " cannot be written: " + ioreason(rc);
  struct stat d, f;
  if (int rc = statfile(dir.c_str(), d); rc != 0) return "its folder " + dir + " cannot be looked at: " + ioreason(rc);
  if (!(d.st_mode & S_ISVTX) || ::geteuid() == 0 || statname(name.c_str(), f) != 0) return "";
  if (f.st_uid == ::geteuid() || d.st_uid == ::geteuid()) return "";
  return "its folder " + dir + " lets only the file's owner replace it";
}

// The reflection files of the step, each with its bytes before it, read before anything is
// made: the record is stored before anything it names (I1).
void keptfiles(Step& s, const std::vector<std::string>& files) {
  if (files.size() > MAXFILES) cannotkeep("The reflection files of " + s.exp, "more than 256 of them");
  for (const std::string& f : files) {
    struct stat st;
    Kept k;
    k.file = f;
    k.target = f;
    if (statname(f.c_str(), st) == 0) {
      // A link is kept where it leads; one that leads nowhere is refused by the step itself.
      k.link = linktext(f);
      k.target = replacedfile(f);
      if (k.target.empty() || statfile(k.target.c_str(), st) != 0 || !S_ISREG(st.st_mode)) continue;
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
// commit writes in place, through every name it has) and its bytes.
void expfile(Step& s, int iuexp) {
  const std::string what = "The experiment file " + s.exp;
  s.link = linktext(s.exp);
  if (s.link.find_first_of("\t\n") != std::string::npos) cannotkeep(what, "its link holds a tab or a line end");
  const std::string target = replacedfile(s.exp);
  struct stat st;
  if (target.empty() || statfile(target.c_str(), st) != 0) cannotkeep(what, ioreason(errno ? errno : ENOENT));
  if (int rc = dirwritable(target); rc != 0)
    cannotkeep(what, "no file can be made in the folder of " + target + ": " + ioreason(rc));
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
    int rc = statfile(k.target.c_str(), st);
    if (rc == 0) rc = keepfile(k.target, k.mark, st.st_mode & 07777, s.nonce, k.old.size, k.old.sum, way);
    if (rc != 0) unkeep(s, "The reflection file " + k.file, rc == EEXIST ? inway(way) : why(rc));
    k.mine = true;
  }
}

// The work copy: a new private file of the run's own beside the file it stands for, of X's
// bytes, stored (I2). It never takes X's place: the commit copies it back into X.
int makework(Step& s, const std::string& what) {
  const int fd = makenewrw(s.work, 0600);
  if (fd < 0) unkeep(s, what, fd == -EEXIST ? inway(s.work) : why(-fd));
  s.workmine = true;
  Sum got;
  int rc = copyto(s.target.c_str(), fd, s.nonce, got.sum, got.size);
  if (rc == 0 && !(got == s.expold)) rc = EIO;
  if (rc == 0) rc = syncfolder(folderof(s.work).c_str());
  if (rc != 0) {
    ::close(fd);
    unkeep(s, what, why(rc));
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
  s.state = BEGUN;
  const std::string rectemp = tempname(s.record);
  if (int rc = writenew(rectemp, headtext(s)); rc != 0) cannotkeep(what, rc == EEXIST ? inway(rectemp) : why(rc));
  if (int rc = putnew(rectemp, s.record); rc != 0) cannotkeep(what, rc == EEXIST ? inway(s.record) : why(rc));
  // Where the record was put in place as a second name, its temporary name may not go.
  if (struct stat st; statname(rectemp.c_str(), st) == 0)
    if (int rc = gone(removename(rectemp.c_str())); rc != 0)
      say(" *** WARNING - " + rectemp + ", a second name of " + s.record + ", could not be removed (" + ioreason(rc) +
          "): the next run on " + s.exp + " removes it");
  if (int rc = syncfolder(s.dir.c_str()); rc != 0) unkeep(s, what, ioreason(rc));
  if (const int fd = openfile(s.record.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW); fd < 0)
    unkeep(s, what, ioreason(-fd));
  else
    s.recordfd = fd;
  keepeach(s);
  if (int rc = syncdirs(s); rc != 0) unkeep(s, what, ioreason(rc));
  const int fd = makework(s, what);
  if (int rc = redirectunit(iuexp, fd); rc != 0) {
    ::close(fd);
    unkeep(s, what, ioreason(rc));
  }
  s.state = ARMED;
  step = std::move(s);
  atrunend(endstep);
  running = ARMED;
}

// The step's folders as a line names them.
std::string foldertext(const Step& s) {
  if (s.dirs.size() == 1) return s.dirs[0] == "." ? "the current folder" : "the folder " + s.dirs[0];
  return "the folders " + listed(s.dirs);
}

// The step's files still there: "A, B and C".
std::vector<std::string> leftover(const Step& s) {
  std::vector<std::string> left;
  struct stat st;
  if (statname(s.work.c_str(), st) == 0) left.push_back(s.work);
  for (const Kept& k : s.kept)
    if (k.mine && statname(k.mark.c_str(), st) == 0) left.push_back(k.mark);
  if (statname(s.record.c_str(), st) == 0) left.push_back(s.record);
  return left;
}

// X was written by another program while the step ran (it is not as the step found it): the
// step is undone, its new versions kept aside (F.kept-<n>, X.kept-<n>), X left as that program
// left it; the run stops (status 2).
[[noreturn]] void changedduring(const Sum& sumx, const Sum& sumw) {
  SignalsHeld held;
  running = NONE;
  disown(step.work);
  known(step, sumx, sumw);
  plan(step, true, done);
  const int rc = apply(step, done);
  std::string line = " *** ERROR - The experiment file " + step.exp +
                     " was changed by another program during this run's step: nothing of the step is put in place";
  Line names;
  if (done.nback > 0) {
    addlist(names, done.back, done.nback);
    line += std::string("; ") + names.text() +
            (done.nback == 1 ? " is put back as it was before the run" : " are put back as they were before the run");
  }
  line += std::string(rendered(done).text()) + "; " + step.exp + " is left as the other program left it";
  if (rc != 0)
    line += "; the end of the step was cut short at " + *done.failed + ": " + ioreason(rc) +
            ", and the next run on it finishes it";
  say(line);
  stop();
}

// S2 -> S3 -> S0: the work copy stored and read (its chunks), the folders stored (the new
// reflection files' renames), X proved to be as the step found it (its chunks), the COMMIT
// line stored (I3), the copy-back into X in place, then the step's files removed. X keeps its
// file: its owner, mode, ACL, hard links and other programs' descriptors. The unit goes back
// to X for the rest of the run.
void commit(int iuexp) {
  if (running != ARMED) {
    say(" *** ERROR - The step of this run on " + unitfile(iuexp) + " is committed without being begun");
    stop();
  }
  int rc = flushunit(iuexp, true);
  Sum w, x;
  const int wfd = rc != 0 ? -1 : openfile(step.work.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (rc == 0 && wfd < 0) rc = -wfd;
  if (rc == 0) rc = sumchunks(wfd, step.nonce, w, step.newchunks);
  if (rc == 0) rc = syncdirs(step);
  if (rc != 0) {
    if (wfd >= 0) ::close(wfd);
    say(" *** ERROR - The experiment file " + step.exp + " could not be stored: " + why(rc));
    stop();
  }
  const int xfd = openfile(step.target.c_str(), O_RDWR | O_CLOEXEC);
  rc = xfd < 0 ? -xfd : sumchunks(xfd, step.nonce, x, step.oldchunks);
  if (rc != 0) {
    ::close(wfd);
    if (xfd >= 0) ::close(xfd);
    say(" *** ERROR - The experiment file " + step.exp + " cannot take the run's changes: " + why(rc));
    stop();
  }
  if (!(x == step.expold)) {
    ::close(wfd);
    ::close(xfd);
    changedduring(x, w);
  }
  step.tailed = tails(x.size, w.size);
  step.headed = heads(x.size, w.size);
  if (step.tailed || step.headed) {
    // The tail: X's old bytes from its new end to that chunk's end; the head: the work copy's
    // bytes of X's old last chunk, up to X's old end.
    char edge[CHUNK];
    const long long at = step.tailed ? w.size : x.size / CHUNK * CHUNK,
                    len = step.tailed ? std::min((w.size / CHUNK + 1) * CHUNK, x.size) - w.size : x.size % CHUNK;
    errno = 0;
    rc = ::pread(step.tailed ? xfd : wfd, edge, static_cast<std::size_t>(len), static_cast<off_t>(at)) == len ? 0
         : errno                                                                                               ? errno
                                                                                                               : EIO;
    (step.tailed ? step.tailsum : step.headsum) = Checksum::chunkof(step.nonce, edge, static_cast<std::size_t>(len));
  }
  // The room X grows into is taken before the COMMIT line, so that a full disk stops the run
  // while its step can still be put back, not in the middle of the copy-back. A file system
  // that cannot reserve room leaves it to the writes.
  if (rc == 0 && w.size > x.size && ::fallocate(xfd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(w.size)) != 0 &&
      !nosuchcall(errno))
    rc = errno;
  if (rc != 0) {
    ::close(wfd);
    ::close(xfd);
    say(" *** ERROR - The experiment file " + step.exp + " cannot take the run's changes: " + why(rc));
    stop();
  }
  SignalsHeld held;
  step.expnew = w;
  for (Kept& k : step.kept) k.now = k.puts.empty() ? k.old : k.puts.back();
  // From the COMMIT line on, no end of the run may remove the work copy: it is X's new version.
  disown(step.work);
  if (rc = appendline(step, "commit " + sumtext(w) + " " + std::to_string(CHUNK) + " " + edgetext(step) + " " +
                                chunktext(step.oldchunks) + " " + chunktext(step.newchunks));
      rc != 0) {
    ownfile(step.work);
    ::close(wfd);
    ::close(xfd);
    say(" *** ERROR - The record " + step.record + " of the run could not be stored: " + ioreason(rc));
    stop();
  }
  step.state = COMMITTED;
  running = COMMITTED;
  rc = copyback(step, xfd, wfd);
  ::close(wfd);
  if (rc != 0) {
    ::close(xfd);
    running = NONE;
    say(" *** ERROR - The experiment file " + step.exp + " could not take its new version (" + step.work +
        "): " + why(rc) + "; the next run on it puts it in place");
    stop();
  }
  known(step, w, w);
  plan(step, false, done);
  rc = apply(step, done);
  running = NONE;
  if (rc != 0) {
    const std::vector<std::string> left = leftover(step);
    const std::string failed = done.failed == &step.dir ? foldertext(step) + " could not be stored (" + ioreason(rc) + ")"
                                                        : *done.failed + " could not be removed (" + ioreason(rc) + ")";
    say(" *** WARNING - The run on " + step.exp + " is complete, but " + failed + ": " +
        (left.empty() ? "none of its step files is left, though their removal may not be stored yet"
                      : listed(left) + (left.size() == 1 ? " is" : " are") + " left, which the next run on it removes"));
  }
  if (int e = redirectunit(iuexp, xfd); e != 0) {
    ::close(xfd);
    say(" *** ERROR - The experiment file " + step.exp + " holds the run's data, but cannot be written again: " +
        ioreason(e));
    stop();
  }
}

// --- the next run's repair ---------------------------------------------------------------

// Why the file NAME (lstat into ST) cannot be a record of this system's, or "".
std::string notown(const std::string& name, struct stat& st) {
  if (int rc = statname(name.c_str(), st); rc != 0) return "it cannot be looked at: " + ioreason(rc);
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
  if (text.compare(0, MAGIC3.size() + 1, std::string(MAGIC3) + "\n") == 0) {
    const std::string x = s.exp, w = replacedfile(s.exp) + std::string(WORKCOPY);
    say(" *** ERROR - " + s.record + " is the record of a run on " + x + " of the version of DIFCON and HKLPACK " +
        "before this one that did not finish, which this version cannot finish; nothing is changed. To finish it by " +
        "hand: where the record has a line that begins with \"commit\", rename " + w + " to " + x +
        " and remove the files it names with .before after them; else rename each of those files NAME.before to " +
        "NAME and remove " + w + "; then remove " + s.record);
    stop();
  }
  if (!parserecord(text, s)) nottaken(s.record, asrecord, "it is not a whole record of this system's");
}

// The line of a repair that is done.
std::string repaired(const Step& s, const Plan& p) {
  std::string line = " *** WARNING - A run on " + s.exp;
  Line names;
  if (s.state == COMMITTED && !p.backward) {
    line += " had finished changing it: ";
    if (p.forward) line += s.exp + " is put in place as it left it, and ";
    // What is removed, by name; what is kept follows, in the plan's clauses.
    std::vector<std::string> removed;
    for (int i = 0; i < p.nacts; ++i) {
      const Action& a = p.acts[static_cast<std::size_t>(i)];
      if (a.act == Act::remove || a.act == Act::record) removed.push_back(a.act == Act::record ? s.record : *a.from);
    }
    line += listed(removed) + (removed.size() == 1 ? " is" : " are") + " removed";
    return line + rendered(p).text();
  }
  line += p.backward ? " had finished changing it, but its new version of it (" + s.work + ") is gone: "
                     : std::string(" did not finish: ");
  if (p.nback == 0) {
    line += (p.xchanged ? "its" : s.exp + " and its") + (p.nmade == 0 ? "" : " other") +
            " reflection files are as they were before it";
  } else {
    addlist(names, p.back, p.nback);
    line += std::string(names.text()) + (p.nback == 1 ? " is put back as it was before it changed it"
                                                       : " are put back as they were before it changed them");
  }
  if (p.nmade > 0) {
    names.clear();
    addlist(names, p.made, p.nmade);
    line += std::string(", and ") + names.text() + ", which it made, " + (p.nmade == 1 ? "is" : "are") + " removed";
  }
  return line + rendered(p).text();
}

// The end of a step a run left: settled, or the run stopped with the record kept.
void recoverstep(Step& s) {
  for (Kept& k : s.kept) {
    k.target = standsfor(k.file, k.link);
    k.mine = k.existed;  // a file that did not exist had no kept copy: a F.before there is not the step's
    k.now = k.puts.empty() ? k.old : k.puts.back();
  }
  s.workmine = true;
  names(s);
  for (const Kept& k : s.kept)
    if (!k.target.empty()) {
      removeleftovers(k.target);
      removeleftovers(k.mark);
    }
  Plan& p = done;
  const int rc = settle(s, p);
  const std::string run =
      " *** ERROR - A run on " + s.exp + (s.state == COMMITTED ? " had finished changing it" : " did not finish");
  if (rc != 0 && p.cleanup) {
    say(run + ", and " +
        (p.failed == &s.dir ? foldertext(s) + " cannot be stored: " + ioreason(rc) + "; the next run on it tries again"
                            : *p.failed + " cannot be removed: " + ioreason(rc) + "; the next run on it removes it"));
    stop();
  }
  if (rc != 0 && p.changes == 0) {
    say(run + ", and " + *p.failed + (p.reading ? " cannot be read: " : " cannot be changed: ") + why(rc) +
        "; nothing is changed, and the next run on it tries again");
    stop();
  }
  if (rc != 0) {
    say(run + ", and its repair was cut short at " + *p.failed + ": " + why(rc) + "; the next run on it does it again");
    stop();
  }
  say(repaired(s, p));
}

// The reflection files NAME.Shh and NAME.Mhh beside the experiment file of STEM ("A." for
// A.EXP), with SUFFIX after them (TEMPMARK: any temporary name of theirs): their names
// without the suffix.
std::vector<std::string> reffiles(const std::string& stem, std::string_view suffix) {
  std::set<std::string> found;
  const std::string dir = folderof(stem);
  const std::size_t slash = stem.rfind('/');
  const std::string base = slash == std::string::npos ? stem : stem.substr(slash + 1);
  const std::string lead = slash == std::string::npos ? std::string() : stem.substr(0, slash + 1);
  // A folder that cannot be read shows none.
  std::vector<std::string> names;
  foldernames(dir.c_str(), names);
  for (const std::string& n : names) {
    if (n.size() < base.size() + 3 + suffix.size() || n.compare(0, base.size(), base) != 0) continue;
    const std::string rest = n.substr(base.size());
    const bool kind = rest[0] == 'S' || rest[0] == 'M';
    const bool digits = std::isdigit(static_cast<unsigned char>(rest[1])) && std::isdigit(static_cast<unsigned char>(rest[2]));
    if (kind && digits && rest.compare(3, suffix.size(), suffix) == 0 &&
        (suffix == TEMPMARK ? rest.size() > 3 + suffix.size() : rest.size() == 3 + suffix.size()))
      found.insert(lead + base + rest.substr(0, 3));
  }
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
    if (absent(a)) continue;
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
  for (const std::string& n : drop) removename(n.c_str());
}

// The index in the armed step's files of the reflection file NAME (by its name or the file it
// leads to); past the end when there is no step or NAME is none of its files.
std::size_t stepfile(const std::string& name) {
  if (running != ARMED) return step.kept.size();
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

DataStep::DataStep(int iuexp, const std::vector<std::string>& files, std::string_view undone,
                   std::string_view stored)
    : iuexp_(iuexp), stored_(stored) {
  begin(iuexp, files, undone);
}

void DataStep::commit() {
  kvel::commit(iuexp_);
  if (!stored_.empty()) beforefailure(stored_);
}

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
  return gone(removename(name.c_str()));
}

void recoverexp(std::string_view expfile) {
  Step s;
  s.exp = std::string(expfile);
  s.record = s.exp + std::string(STEPRECORD);
  s.dir = folderof(s.exp);
  SignalsHeld held;
  struct stat st;
  if (int rc = statname(s.record.c_str(), st); rc != 0) {
    if (rc != ENOENT) {
      say(" *** ERROR - " + s.record + " cannot be looked at: " + ioreason(rc) + "; nothing is changed");
      stop();
    }
    strays(s.exp, s.record);
  } else {
    readrecord(s);
    recoverstep(s);
  }
  sweep(s.exp);
}

void stepready(std::string_view expfile) {
  const std::string exp(expfile);
  const std::string xt = replacedfile(exp);
  if (!xt.empty() && xt != exp)
    if (int rc = dirwritable(xt); rc != 0) {
      say(" *** ERROR - The experiment file " + exp + " cannot be changed by this run: no file can be made in the "
          "folder of " + xt + ", which it leads to: " + ioreason(rc) + "; nothing is changed");
      stop();
    }
  for (const std::string& f : reffiles(filestem(exp), "")) {
    const std::string t = replacedfile(f);
    if (t.empty() || !regularfile(t)) continue;
    if (std::string why = mayreplace(t); !why.empty()) {
      say(" *** ERROR - The reflection file " + f + " of " + exp + " cannot be replaced by this run: " + why +
          "; nothing is changed");
      stop();
    }
  }
}

}  // namespace kvel
