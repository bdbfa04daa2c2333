#include "store/convert.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/format.hpp"
#include "runtime/fsys.hpp"
#include "runtime/ownfiles.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/answers.hpp"
#include "store/atomdata.hpp"
#include "store/instrument.hpp"
#include "store/isam.hpp"
#include "store/keys.hpp"
#include "store/listing.hpp"
#include "store/run.hpp"

namespace kvel {

namespace {

// The orderly stop of a conversion or compaction that failed before it touched the file.
[[noreturn]] void unchanged(const std::string& what) {
  say(" *** ERROR - " + what + "; the experiment file is unchanged");
  stop();
}

// The experiment file being converted: the steps read its work copy, but a record that
// stops them is to be mended in the file itself.
std::string converting;

[[noreturn]] void badrecord(int unit, std::string_view key, std::string_view text, std::string_view layout) {
  say(" *** ERROR - record \"" + std::string(key) + "\" of file " + (converting.empty() ? unitfile(unit) : converting) +
      " does not fit the layout " +
      std::string(layout) + ": \"" + std::string(trimmed(text)) + "\"");
  stop();
}

// The whole 68-character text of the record KEY (12 characters); blank when missing.
std::string record(int unit, std::string_view key) {
  std::string text(68, ' ');
  readexp(unit, key, text);
  return text;
}

// The full key of the first record in key order whose key begins with PREFIX, or "" when none.
std::string firstkey(int unit, std::string_view prefix) {
  std::string text(68, ' ');
  if (readexp(unit, prefix, text) != 0) return "";
  return std::string(prefix) + text.substr(0, 12 - prefix.size());
}

// The key of the record after KEY in key order, "" after the last. Further records under the
// same key (a file edited by other means) are passed over: a keyed read finds only the first
// of them, so taking them as the next key would go round the same record for ever.
std::string nextkey(int unit, const std::string& key) {
  std::string text(68, ' ');
  readexp(unit, key, text);
  std::string next;
  do {
    next.assign(12, ' ');
    if (readexp(unit, next, text) != 0) return "";
  } while (next == key);
  return next;
}

// Moves the record KEY (whole text) to NEWKEY.
void moverecord(int unit, const std::string& key, const std::string& newkey) {
  std::string text = record(unit, key);
  readexp(unit, key, std::string("DELETE"));
  writexp(unit, newkey, text);
}

// The phase flags in either layout of " EXPR NPHAS ": (9I5), or the older (15I3), told apart
// by text column 3 as getnphas does.
std::array<int, MAXPHS> phaseflags(int unit) {
  std::array<int, MAXPHS> nphas{};
  std::string text(68, ' ');
  if (readexp(unit, " EXPR NPHAS ", text) != 0) return nphas;
  const char* const layout = text[2] == ' ' ? "(9I5)" : "(15I3)";
  if (fmtread(text, layout, nphas) != 0) badrecord(unit, " EXPR NPHAS ", text, layout);
  return nphas;
}

// The histogram count and type codes; false when " EXPR  NHST " is missing.
bool histograms(int unit, int& nhst, std::vector<std::string>& htyp) {
  htyp.assign(MAXHST, std::string(4, ' '));
  std::string text(68, ' ');
  if (readexp(unit, " EXPR  NHST ", text) != 0) return false;
  rdhtyp(unit, nhst, htyp);
  return true;
}

// Normalises the (I1,I3) constraint fields that begin at the given text columns.
void normfields(std::string& text, std::span<const int> starts) {
  for (int c : starts) {
    int iphas = 0, num = 0;
    std::string field(cols(text, c, c + 3));
    if (fmtread(field, "(I1,I3)", iphas, num) == 0 && iphas + num > 0) setcols(text, c, c + 3, fmt("(I1,I3)", iphas, num));
  }
}

// Version 0 to 1: atom-type records rearranged, their scattering records loaded from the
// atomic data file, the old form-factor records dropped.
void atomtypes(int unit) {
  std::string text(68, ' ');
  if (readexp(unit, " EXPR  NATYP", text) != 0) return;
  int ntyp = 0;
  if (fmtread(text, "(I5)", ntyp) != 0) badrecord(unit, " EXPR  NATYP", text, "(I5)");
  int done = 0;
  for (int j = 1; j <= 9 && done < ntyp; ++j) {
    std::string key = " EXPR ATYP " + std::to_string(j);
    std::string old(68, ' ');
    if (readexp(unit, key, old) != 0) continue;
    writexp(unit, key, std::string(cols(old, 1, 10)) + std::string(cols(old, 51, 61)) + "    " + std::string(cols(old, 62, 68)));
    ++done;
    int pos = 1, len = 0;
    std::string word(68, ' ');
    extract(old, pos, word, len);
    std::string type = fixed(word.substr(0, len > 0 ? len : 0), 8);
    int ierr = 0;
    std::string size(53, ' ');
    redsctf(unit, type, ierr, size);
  }
  while (readexp(unit, " EXPR FFAC", std::string("DELETE")) == 0) {
  }
}

// Version 1 to 2: powder background records split into a header and coefficient records.
void backgrounds(int unit) {
  int nhst = 0;
  std::vector<std::string> htyp;
  if (!histograms(unit, nhst, htyp)) return;
  for (int h = 1; h <= nhst; ++h) {
    if (htyp[h - 1][0] != 'P') continue;
    const std::string hk = hstkey(h);
    std::string text(68, ' ');
    if (readexp(unit, hk + "BAKGD1", text) != 0) continue;
    std::array<float, 8> bk{};
    int nbk = 0, idamp = 0;
    std::string flag(1, ' '), flag2(1, ' ');
    if (fmtread(text, "(3E15.6,I3,2X,A1,4X,I1,4X,A)", bk[0], bk[1], bk[2], nbk, flag, idamp, flag2) != 0)
      badrecord(unit, hk + "BAKGD1", text, "(3E15.6,I3,2X,A1,4X,I1,4X,A)");
    std::string text2 = record(unit, hk + "BAKGD2");
    if (fmtread(text2, "(3E15.4)", bk[3], bk[4], bk[5]) != 0) badrecord(unit, hk + "BAKGD2", text2, "(3E15.4)");
    writexp(unit, hk + "BAKGD ", fmt("(2I5,4X,A1,I5,4X,A)", 1, nbk, flag, idamp, flag2));
    writexp(unit, hk + "BAKGD1", fmt("(4E15.6)", bk[0], bk[1], bk[2], bk[3]));
    if (nbk > 4) {
      std::vector<float> rest(bk.begin() + 4, bk.begin() + (nbk < 8 ? nbk : 8));
      writexp(unit, hk + "BAKGD2", fmt("(4E15.6)", rest));
    }
  }
}

// Version 2 to 3: the powder extinction record copied to each phase in use.
void extinction(int unit) {
  auto nphas = phaseflags(unit);
  int nhst = 0;
  std::vector<std::string> htyp;
  if (!histograms(unit, nhst, htyp)) return;
  for (int h = 1; h <= nhst; ++h) {
    if (htyp[h - 1][0] != 'P') continue;
    std::string text = record(unit, hstkey(h) + "EXTPOW");
    for (int p = 1; p <= MAXPHS; ++p)
      if (nphas[p - 1] > 0) writexp(unit, hapkey(p, h) + "EXTPOW", text);
  }
}

// Version 4 to 5: the phase and number fields of the constraint records.
void constraints(int unit) {
  static constexpr std::array<int, 4> lncn = {3, 19, 35, 51};
  static constexpr std::array<int, 8> hold = {3, 11, 19, 27, 35, 43, 51, 59};
  std::string key = firstkey(unit, "LNCN");
  while (!key.empty()) {
    std::string text = record(unit, key);
    normfields(text, lncn);
    writexp(unit, key, text);
    std::string next = nextkey(unit, key);
    if (next.compare(0, 4, "LNCN") != 0) break;
    key = next;
  }
  key = firstkey(unit, "LEQV HOLD");
  while (!key.empty()) {
    std::string text = record(unit, key);
    if (key[9] != 'L' && key[9] != 'B') {
      normfields(text, hold);
      writexp(unit, key, text);
    }
    std::string next = nextkey(unit, key);
    if (next.compare(0, 10, "LEQV HOLD ") != 0) break;
    key = next;
  }
}

// Version 5 to 6: phase fractions, preferred orientation, constraint names, instrument sets.
void fractions(int unit) {
  auto nphas = phaseflags(unit);
  int nhst = 0;
  std::vector<std::string> htyp;
  if (!histograms(unit, nhst, htyp)) return;
  for (int h = 1; h <= nhst; ++h) {
    char kind = htyp[h - 1][0];
    if (kind != 'P' && kind != 'S') continue;
    for (int p = 1; p <= MAXPHS; ++p) {
      if (nphas[p - 1] == 0) continue;
      const std::string hk = hapkey(p, h);
      std::string key = firstkey(unit, hk + "SCALE");
      if (key.empty()) continue;
      moverecord(unit, key, kind == 'P' ? hk + "PHSFR " : hk + "ELMFR" + key.substr(11, 1));
    }
  }
  for (int h = 1; h <= nhst; ++h)
    if (htyp[h - 1][0] == 'S') writexp(unit, hstkey(h) + "  INST", "    1");
  for (int h = 1; h <= nhst; ++h) {
    if (htyp[h - 1][0] != 'P') continue;
    for (int p = 1; p <= MAXPHS; ++p) {
      if (nphas[p - 1] <= 0) continue;
      const std::string hk = hapkey(p, h);
      std::string old(68, ' ');
      std::string text = "   1.00000   1.00000   0.00000   0.00000   1.00000   NN    0";
      if (readexp(unit, hk + "PREFOR", old) == 0) {
        readexp(unit, hk + "PREFOR", std::string("DELETE"));
        text = std::string(cols(old, 1, 10)) + "   1.00000" + std::string(cols(old, 11, 40)) + "   " +
               std::string(cols(old, 45, 45)) + "N" + std::string(cols(old, 46, 50));
      }
      writexp(unit, hk + "PREFO1", text);
      writexp(unit, hk + "NAXIS ", "    1");
    }
  }
  std::string text(68, ' ');
  if (readexp(unit, "LEQV PRFO   ", text) == 0) {
    for (std::string key; !(key = firstkey(unit, "LEQV PRFO")).empty();)
      moverecord(unit, key, "LEQV POR1" + key.substr(9, 3));
  }
  for (std::string key; !(key = firstkey(unit, "LEQV SCAL")).empty();) {
    std::string old = record(unit, key);
    readexp(unit, key, std::string("DELETE"));
    if (key[9] == ' ' || key[9] == '1') {
      writexp(unit, "LEQV PHSFR" + key.substr(10, 2), old);
    } else {
      say(" ***** Record: ");
      say(key + old);
      say(" deleted *****");
    }
  }
  for (std::string key; !(key = firstkey(unit, "INST  ")).empty();) moverecord(unit, key, "INST 1" + key.substr(6, 6));
}

// Why a user converts another user's experiment file FILE in vain: only root gives a file
// away, so the converted copy cannot be the owner's (E the error of the attempt).
std::string notowner(const std::string& file, uid_t uid, int e) {
  const passwd* pw = ::getpwuid(uid);
  const std::string owner = pw ? std::string(pw->pw_name) : "with the number " + std::to_string(uid);
  return "The experiment file " + file + " belongs to the user " + owner +
         ", and its converted copy cannot be given that owner and its group (" + ioreason(e) +
         "): only its owner can convert it, by a run of this program on it";
}

// The work copy that is to replace the experiment file TARGET: a new file of the run's own
// beside it (tempname), never wider open than TARGET from its creation: it is made with
// TARGET's permissions for its owner only (the umask may take bits away, never add them),
// given TARGET's owner and group before a record is written, and only then TARGET's
// permissions whole, so that no one TARGET keeps out can open it in between. It is held
// against other runs. INFO is TARGET's status. Under the run's lock on the experiment every
// such file is an earlier conversion's or compaction's.
int openwork(const std::string& file, const std::string& target, const struct stat& info, int near,
             const std::string& work) {
  removeleftovers(target);
  int iuwork = near + 1;
  getunit(iuwork);
  OpenArgs a = keyedfile(work, "NEW");
  a.mode = info.st_mode & 0700;
  a.own = true;
  if (int st = openunit(iuwork, a); st != 0) {
    unchanged("cannot create the work copy " + work + " to convert " + file + ": " + ioreason(st));
  }
  // The copy is held like the file it replaces, so that no other run takes it after the rename.
  std::string why;
  if (int e = lockfile(work, true); e != 0) {
    why = "cannot hold the work copy " + work + " against other runs: " + ioreason(e);
  } else if (int e = keepowner(iuwork, target); e != 0) {
    why = e == EPERM && info.st_uid != ::geteuid()
              ? notowner(file, info.st_uid, e)
              : "cannot give the work copy " + work + " the owner and group of " + file + ": " + ioreason(e);
  } else if (int e = keepmode(iuwork, target); e != 0) {
    why = "cannot give the work copy " + work + " the permissions of " + file + ": " + ioreason(e);
  }
  if (!why.empty()) {
    closeunit(iuwork);
    unlockfile(work);
    removefile(work);
    disown(work);
    unchanged(why);
  }
  return iuwork;
}

// Copies every record of the file on UNIT into the work copy on IUWORK.
void copyrecords(int unit, const std::string& file, int iuwork, const std::string& work) {
  char buf[82];
  int st = 0;
  for (int n = 1; (st = readrec(unit, n, buf)) == 0; ++n) {
    if (int w = putrec(iuwork, n, buf); w != 0) {
      unchanged("cannot write record " + std::to_string(n) + " of the work copy " + work + ": " + ioreason(w));
    }
  }
  if (st != IOEOF) unchanged("cannot read file " + file + " to convert it: " + ioreason(st));
  if (int w = flushunit(iuwork); w != 0) unchanged("cannot write the work copy " + work + ": " + ioreason(w));
}

// The version steps from IVERS on, on the file held on UNIT; IVERS ends at the version reached.
void versionsteps(int unit, int& ivers) {
  if (ivers == 0) {
    atomtypes(unit);
    ivers = 1;
  }
  if (ivers == 1) {
    backgrounds(unit);
    ivers = 2;
  }
  if (ivers == 2) {
    extinction(unit);
    ivers = 3;
  }
  if (ivers == 3) {
    writexp(unit, "ZZZZZZZZZZZZ", "  Last record in the file");
    ivers = 4;
  }
  if (ivers == 4) {
    constraints(unit);
    ivers = 5;
  }
  if (ivers == 5) {
    fractions(unit);
    ivers = 6;
  }
}

}  // namespace

void update(int unit, int jversn) {
  // The steps work on a copy of the file, which replaces it only when every step and the new
  // version record are in: a step that stops (an unreadable record, the atomic data missing,
  // a failed write) leaves the experiment file as it was, and the next run converts it whole.
  if (jversn < 0 || jversn >= HEADI.IEXPVR) {
    fmtwrite(6, "(A,I2)", "The EXP file was converted to version", jversn);
    return;
  }
  const std::string file = unitfile(unit);
  // The experiment is converted where it lies: a link is followed to its file, and the copy
  // is made beside that file and renamed over it, so that the link stays a link to the one
  // converted experiment.
  const std::string target = replacedfile(file);
  struct stat info;
  if (target.empty() || ::stat(target.c_str(), &info) != 0) {
    unchanged("cannot examine the experiment file " + file + " to convert it: " + ioreason(errno ? errno : ENOENT));
  }
  // A file of more than one name would keep its old version under the others, and the names
  // would no longer be one experiment.
  if (info.st_nlink > 1) {
    unchanged("The experiment file " + file + " has " + std::to_string(info.st_nlink) +
              " names (hard links), which a conversion would part: make a copy of it of its own "
              "(cp) and convert that");
  }
  const std::string work = tempname(target);
  const int iuwork = openwork(file, target, info, unit, work);
  int ivers = jversn;
  converting = file;
  try {
    copyrecords(unit, file, iuwork, work);
    versionsteps(iuwork, ivers);
    // The copy carries its new version itself, so that no state of the file on disk is
    // converted without saying so.
    writexp(iuwork, "     VERSION", fmt("(I5)", HEADI.IEXPVR));
    // The copy is on its device before it takes the file's place.
    if (int f = flushunit(iuwork, true); f != 0) {
      unchanged("cannot write the work copy " + work + " out to its device: " + ioreason(f));
    }
    const int c = closeunit(iuwork);
    closeisam(iuwork, "KEEP");
    if (c != 0) unchanged("cannot close the work copy " + work + ": " + ioreason(c));
  } catch (const StopRun&) {
    converting.clear();
    closeisam(iuwork, "KEEP");
    closeunit(iuwork);
    unlockfile(work);
    removefile(work);
    disown(work);
    throw;
  }

  converting.clear();
  // The old file stays under its name until the copy takes its place in one rename.
  closeisam(unit, "KEEP");
  closeunit(unit);
  if (int e = renamefile(work, target); e != 0) {
    unlockfile(work);
    removefile(work);
    disown(work);
    unchanged("cannot rename the converted copy " + work + " to " + target + ": " + ioreason(e));
  }
  disown(work);
  if (int e = syncfolder(folderof(target).c_str()); e != 0) {
    say(" *** ERROR - The folder of " + target + " cannot be written out to its device after the conversion: " +
        ioreason(e) + "; the file is converted, but a power cut may leave the old file under its name");
    stop();
  }
  int reopened = unit, ierr = 0;
  opnexp("SHARED", "KEEP", file, reopened, ierr);
  if (ierr != 0) flgchk(ierr, reopened);
  fmtwrite(6, "(A,I2)", "The EXP file was converted to version", ivers);
}

namespace {

// The next backup of the experiment file of STEM: one above the highest <STEM>O<xx> there.
std::string nextbackup(const std::string& stem, const std::string& file, int iucopy) {
  int n = 255;
  while (n >= 0 && !fileexists(stem + "O" + i4toz4(n).substr(2, 2))) --n;
  if (n == 255) {
    const std::string work = unitfile(iucopy);
    closeisam(iucopy, "DELETE");
    disown(work);
    say(" *** ERROR - backup " + stem + "OFF exists: no backup number is left; remove old backups of " + file);
    stop();
  }
  return stem + "O" + i4toz4(n < 0 ? 1 : n + 1).substr(2, 2);
}

// Makes BACKUP a second name of the experiment file FILE where the file system has them, else
// a checked copy of it of its permissions put in place whole (keepfile), and stores the
// folder, so that the backup is there before the copy takes FILE's name. 0 or the error number.
int keepbackup(const std::string& file, const std::string& backup) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return errno;
  std::uint64_t sum = 0;
  long long size = -1;
  if (int rc = filesum(file.c_str(), 0, 0, sum, size); rc != 0) return rc;
  // Under the run's lock a copy of this name is an earlier compaction's.
  removeleftovers(backup);
  std::string way;
  int rc = keepfile(file, backup, st.st_mode & 0777, 0, size, sum, way);
  if (rc == 0) rc = syncfolder(folderof(file).c_str());
  return rc;
}

}  // namespace

void copyexp(int& iuexp, std::string_view status) {
  const std::string file = unitfile(iuexp);
  const std::string stem = expstem(iuexp);
  const bool del = feq(status, "DELETE");
  // The compacted copy is a file of the run's own beside the experiment file, of its
  // permissions, never a user's file; under the run's lock any such file left is an earlier
  // run's.
  const std::string work = tempname(file);
  removeleftovers(file);
  struct stat st;
  const unsigned perms = ::stat(file.c_str(), &st) == 0 ? st.st_mode & 0777 : 0666;
  int iucopy = 0, ierr = 0;
  opnexp("NEW", "KEEP", work, iucopy, ierr, perms);
  if (ierr != 0) flgchk(ierr, iucopy);

  std::string key = "      DESCR ";
  std::string text(68, ' ');
  int rc = readexp(iuexp, key, text);
  while (rc == 0) {
    writexp(iucopy, key, text);
    key = std::string(12, ' ');
    rc = readexp(iuexp, key, text);
  }
  if (readexp(iucopy, "ZZZZZZZZZZZZ", text) != 0) {
    closeisam(iuexp, "KEEP");
    closeisam(iucopy, "DELETE");
    disown(work);
    say(" **** FATAL ERROR - copy of experiment file failed ****");
    flgchk(1, iuexp);
  }

  // FILE names the old file or the compacted one at every instant: the backup is a second
  // name (or a copy) of the old file first, then the copy, stored on its device, takes FILE's
  // name in one rename, and the folder is stored.
  closeisam(iuexp, "KEEP");
  std::string backup;
  if (!del) {
    backup = nextbackup(stem, file, iucopy);
    if (int e = keepbackup(file, backup); e != 0) {
      closeisam(iucopy, "DELETE");
      disown(work);
      unchanged("cannot keep " + file + " as the backup " + backup + ": " + ioreason(e));
    }
  }
  int e = flushunit(iucopy, true);
  closeisam(iucopy, "KEEP");
  if (int c = closeunit(iucopy); e == 0) e = c;
  if (e == 0) e = renamefile(work, file);
  if (e != 0) {
    removefile(work);
    disown(work);
    if (!del) removefile(backup);
    unchanged("cannot put the compacted copy " + work + " in the place of " + file + ": " + ioreason(e));
  }
  disown(work);
  if (int f = syncfolder(folderof(file).c_str()); f != 0) {
    say(" *** ERROR - The folder of " + file + " cannot be written out to its device after the compaction: " +
        ioreason(f) + "; a power cut may leave the old file under its name");
    stop();
  }
  opnexp("SHARED", "KEEP", file, iuexp, ierr);
  if (ierr != 0) flgchk(ierr, iuexp);
  // The compacted copy was held since its creation (opnexp); the backup is free for others.
  if (!del) unlockfile(backup);
}

void copyda(std::string_view expnam, int lexpnm, int& iflag) {
  const std::string base(expnam.substr(0, lexpnm));
  const std::string old = base + ".EXP";
  const std::string crp = base + ".CRP";
  const int renamed = renamefile(old, crp);
  say("");
  say(" File " + old + " Renamed to " + crp);
  say("");
  // Without the rename an older .CRP file would be converted over the experiment file. A file
  // that is there but could not be renamed is told with the reason; a missing one is left to
  // the caller, which finds the file still incomplete.
  if (renamed != 0) {
    if (fileexists(old)) say(" *** ERROR - cannot rename " + old + " to " + crp + ": " + ioreason(renamed));
    iflag = renamed;
    return;
  }
  errno = 0;
  long long size = filesize(crp);
  if (size < 0) {
    iflag = errno ? errno : ENOENT;
    return;
  }

  int iuin = 0;
  getunit(iuin);
  OpenArgs in;
  in.file = crp;
  in.status = "OLD";
  in.readonly = true;
  bool binary = size % 80 == 0;
  // Sizes that are multiples of both record lengths: 82-byte records end in CR LF.
  if (binary && size % 82 == 0 && size > 0 && crlfrecords(crp)) binary = false;
  if (binary) {
    say(" File is apparently unix direct access format");
    in.access = Access::Direct;
    in.form = Form::Unformatted;
    in.recl = 80;
  } else {
    say(" File is apparently sequential access format");
    in.access = Access::Sequential;
    in.form = Form::Formatted;
    in.recl = 0;
  }
  say(" conversion to DOS direct access attempted");
  iflag = openunit(iuin, in);
  if (iflag != 0) return;

  int iuout = iuin + 1;
  getunit(iuout);
  iflag = openunit(iuout, keyedfile(old, "NEW"));
  if (iflag != 0) {
    closeunit(iuin);
    say(" *** ERROR - cannot create " + old + ": " + ioreason(iflag));
    return;
  }
  // The run's lock stays with the old file, now the .CRP; the new file is held before a
  // record is written to it, so no other run takes it up half made.
  if (lockfile(old, true) != 0) {
    closeunit(iuin);
    closeunit(iuout);
    say(" *** ERROR - The experiment file " + old + " is in use by another run");
    stop();
  }
  int rec = 0;
  int st = copyrecs82(iuin, binary, iuout, rec);
  closeunit(iuin);
  if (st != 0) {
    closeunit(iuout);
    say(" *** ERROR - cannot write record " + std::to_string(rec) + " of " + old + ": " + ioreason(st));
    iflag = st;
    return;
  }
  closeunit(iuout);
  say(" Conversion complete");
}

}  // namespace kvel
