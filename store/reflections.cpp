#include "store/reflections.hpp"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/format.hpp"
#include "runtime/fsys.hpp"
#include "runtime/ownfiles.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/datastep.hpp"
#include "store/isam.hpp"
#include "store/keys.hpp"
#include "store/run.hpp"

namespace kvel {

REFS_FILE_OPENBlock REFS_FILE_OPEN;

namespace {

// The replacement in progress: the new file under its temporary name, the name it takes, and
// the REFLEN record it brings.
struct Pending {
  bool active = false;
  std::string temp;
  std::string name;
  std::string reflenkey;  // blank for a .M<hh> file
  int nwords = 0;
};
// The file's state for the run: the replacement in progress and the name of the reflection
// file opened last.
struct RefsState {
  Pending pending;
  std::string lastname;
};
RefsState refs;

// The replacement given up: its new file removed, nothing pending.
void abandon() {
  removefile(refs.pending.temp);
  disown(refs.pending.temp);
  refs.pending = Pending{};
}

// Word n (1-based) of the record being assembled.
RefWord& bufword(int n) { return REFS_FILE_OPEN.REFBUF[n - 1]; }

// Words first..first + count - 1 of the buffer from the same words of rec.
void copywords(const RefRecord& rec, int first, int count) {
  for (int n = first; n < first + count; ++n) bufword(n) = rec[n];
}

}  // namespace

int wrtrefs(int iuexp, int iref, int mask, const RefRecord& rec, int create, char kind) {
  auto& F = REFS_FILE_OPEN;
  const int ihist = iref / 100000;
  const int recno = iref - 100000 * ihist;
  // A serial number that names no histogram 1-99 or no record is refused before any file is touched.
  if (ihist < 1 || ihist > MAXHST || recno < 1) return EINVAL;
  if (ihist != F.IHSTOP) {
    // A replacement whose unit was closed behind its back (a run stopped and restarted in
    // one process) is given up.
    if (refs.pending.active && unitfile(F.IUREFS) != refs.pending.temp) abandon();
    if (refs.pending.active) {
      int st = endrefs(iuexp);
      if (st != 0) return st;
    }
    if (F.IHSTOP > 0) closeunit(F.IUREFS);
    F.IHSTOP = 0;
    opnrefs(iuexp, create, F.IUREFS, ihist, F.NWORDS, kind);
    F.IHSTOP = ihist;
  }
  using namespace refword;
  if (mask & 1) copywords(rec, H, 3);
  for (int b = 1; b <= 21; ++b)
    if (mask & (1 << b)) copywords(rec, b + 3, 1);
  if (mask & (1 << 22)) copywords(rec, T25, 3);
  if (mask & (1 << 23)) copywords(rec, T28, 3);
  if (F.NWORDS == 32) {
    if (mask & (1 << 24)) bufword(31) = rec[T31];
    if (mask & (1 << 25)) bufword(32) = rec[T34];
  } else {
    if (mask & (1 << 24)) copywords(rec, T31, 3);
    if (mask & (1 << 25)) copywords(rec, T34, 3);
  }
  // Little-endian four-byte words, whatever the host's byte order.
  unsigned char bytes[4 * MAXREFWORDS];
  if constexpr (std::endian::native == std::endian::little && sizeof(RefWord) == 4) {
    std::memcpy(bytes, F.REFBUF.data(), 4 * F.NWORDS);
  } else {
    for (int i = 0; i < F.NWORDS; ++i) {
      const std::uint32_t v = F.REFBUF[i].bits;
      for (int k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<unsigned char>(v >> (8 * k));
    }
  }
  // A new file is written in blocks; an existing one record by record, as it is in use.
  return refs.pending.active ? putrec(F.IUREFS, recno, bytes) : writerec(F.IUREFS, recno, bytes);
}

namespace {
// <NAME>.S<hh> or <NAME>.M<hh>.
std::string refsname(int iuexp, char kind, int ihst) { return expstem(iuexp) + kind + fmt("(I2.2)", ihst); }
}  // namespace

std::string refsname(int iuexp, int ihst) {
  std::string text(68, ' ');
  return refsname(iuexp, readexp(iuexp, hstkey(ihst) + " NREFM", text) == 0 ? 'M' : 'S', ihst);
}

void opnrefs(int iuexp, int new_, int& iunit, int ihst, int& nwords, char newkind) {
  const std::string hk = hstkey(ihst);
  const std::string reflenkey = hk + "REFLEN";
  std::string text(68, ' ');
  const bool haslen = readexp(iuexp, reflenkey, text) == 0;
  const std::string lentext = text;
  int reflen = 36;
  bool lenread = true;
  if (haslen) lenread = fmtread(lentext, "(I5)", reflen) == 0;
  bool merged = readexp(iuexp, hk + " NREFM", text) == 0;
  if (new_ != 0 && newkind != 0) merged = newkind == 'M';
  const char kind = merged ? 'M' : 'S';
  if (merged) {
    nwords = 22;
  } else if (new_ != 0) {
    nwords = 36;
  } else {
    // An existing file is written with the size its record names; only the sizes this
    // system writes are taken.
    if (!lenread || (reflen != 22 && reflen != 32 && reflen != 36)) {
      fmtwrite(6, "(A)", " *** ERROR - The record \"" + reflenkey + "\" of the experiment file " + unitfile(iuexp) +
                             " holds an unusable record size: \"" + std::string(trimmed(lentext)) +
                             "\" (22, 32 or 36 words are allowed)");
      stop();
    }
    nwords = reflen;
  }
  const std::string name = refsname(iuexp, kind, ihst);
  refs.lastname = name;
  getunit(iunit);
  OpenArgs a;
  a.access = Access::Direct;
  a.form = Form::Unformatted;
  a.recl = reclen(nwords);
  if (new_ == 0) {
    a.file = name;
    a.status = "OLD";
    int ierr = openunit(iunit, a);
    if (ierr != 0) {
      fmtwrite(6, "(A)", " *** ERROR - The reflection file " + name + " cannot be opened: " + ioreason(ierr));
      flgchk(ierr, iunit);
    }
    if (kind == 'S' && !haslen) writexp(iuexp, reflenkey, fmt("(I5)", nwords));
    return;
  }
  // The old file stays untouched until the new one is complete. A reflection file that is a
  // link is replaced where the link leads, and the new file takes the old one's permissions.
  const std::string target = replacedfile(name);
  if (target.empty()) {
    fmtwrite(6, "(A)", " *** ERROR - The reflection file " + name + " is a link that leads to no file: it is not replaced");
    stop();
  }
  // The run holds its experiment file: a temporary file of this name is an earlier run's,
  // whatever process number it carries.
  removeleftovers(target);
  a.file = tempname(target);
  a.status = "NEW";
  a.blocks = true;
  // Every end of the run before the new file is in place removes it (a file of the run's
  // own), and it is never wider open than the file it replaces: its owner's permissions first,
  // then the old file's owner, group, ACL and mode.
  a.own = true;
  struct stat old;
  if (::stat(target.c_str(), &old) == 0) a.mode = old.st_mode & 0700;
  int ierr = openunit(iunit, a);
  if (ierr == 0) ierr = keepattrs(iunit, target);
  if (ierr != 0) {
    fmtwrite(6, "(A)", " *** ERROR - The new reflection file " + a.file + " (to replace " + name +
                           ") cannot be created: " + ioreason(ierr));
    if (unitopen(iunit)) closeunit(iunit, true);
    disown(a.file);
    flgchk(ierr, iunit);
  }
  refs.pending = Pending{true, a.file, target, kind == 'S' ? reflenkey : std::string(), nwords};
}

int endrefs(int iuexp) {
  auto& F = REFS_FILE_OPEN;
  if (!refs.pending.active) return 0;
  int st = flushunit(F.IUREFS, true);
  int cl = closeunit(F.IUREFS);
  if (st == 0) st = cl;
  F.IHSTOP = 0;
  if (st == 0) st = putfile(refs.pending.temp, refs.pending.name);
  if (st == 0) disown(refs.pending.temp);
  if (st != 0) {
    abandon();
    return st;
  }
  const Pending done = refs.pending;
  refs.pending = Pending{};
  if (!done.reflenkey.empty()) writexp(iuexp, done.reflenkey, fmt("(I5)", done.nwords));
  return 0;
}

void droprefs() {
  auto& F = REFS_FILE_OPEN;
  if (!refs.pending.active) return;
  closeunit(F.IUREFS);
  F.IHSTOP = 0;
  abandon();
}

std::string refsfile() { return refs.lastname; }

void refsinit() { refs = RefsState{}; }

void unpack(int ipack, std::array<int, 3>& ihkl) {
  const int k0 = ipack < 0 ? -ipack : ipack;
  int h = k0 / 262144;
  int k = (k0 / 512) % 512;
  int l = k0 % 512;
  if (k > 255) {
    k -= 512;
    h += 1;
  }
  if (l > 255) {
    l -= 512;
    k += 1;
  }
  if (ipack < 0) {
    h = -h;
    k = -k;
    l = -l;
  }
  ihkl = {h, k, l};
}

int hextoint(std::string_view text) {
  int value = 0;
  if (fmtread(fixed(text, 8), "(Z8)", value) != 0) return 0;
  return value;
}

}  // namespace kvel
