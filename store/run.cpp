#include "store/run.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

#include "runtime/format.hpp"
#include "runtime/fsys.hpp"
#include "runtime/ownfiles.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/answers.hpp"
#include "store/datastep.hpp"
#include "store/convert.hpp"
#include "store/environment.hpp"
#include "store/isam.hpp"
#include "store/keys.hpp"
#include "store/listing.hpp"
#include "store/runstate.hpp"
#include "store/terminal.hpp"

namespace kvel {

RUNEXPBlock RUNEXP;

namespace {

constexpr int MAXNAME = 255;  // characters of the experiment name and of the directory
constexpr char BELL = '\a';

// The version in "     VERSION" of the experiment file on UNIT; 0 when the record is missing.
int fileversion(int unit) {
  std::string text(68, ' ');
  if (readexp(unit, "     VERSION", text) != 0) return 0;
  int v = 0;
  if (fmtread(text, "(I5)", v) != 0) {
    say(" *** ERROR - The record \"     VERSION\" of the experiment file " + unitfile(unit) +
        " does not hold a version number: \"" + std::string(trimmed(text)) + "\"");
    stop();
  }
  return v;
}

// The orderly stop for an experiment file that does not open as the run needs it: what
// failed and the system's reason, then the I/O error stop on UNIT.
[[noreturn]] void expfailed(std::string_view file, std::string_view what, int ios, int unit) {
  say(" *** ERROR - The experiment file " + std::string(file) + " " + std::string(what) + ": " + ioreason(ios));
  flgchk(ios, unit);
}

[[noreturn]] void inuse(std::string_view file) {
  say(" *** ERROR - The experiment file " + std::string(file) + " is in use by another run");
  stop();
}

// The run's exclusive hold on its experiment file, taken before anything of it is read: a
// second run on the file stops here, and so does a run that will write a file it cannot
// write (before a reflection file or anything else is touched). A missing file is left to
// the opening that follows, and so is a file a run that only reads cannot read.
void holdexp(std::string_view file, bool writes, int unit) {
  const int ios = lockfile(file, writes);
  if (ios == 0 || ios == ENOENT) return;
  if (ios == EWOULDBLOCK) inuse(file);
  if (!writes) return;
  getunit(unit);
  expfailed(file, "cannot be opened for writing", ios, unit);
}

bool hasclosing(int unit) {
  std::string text(68, ' ');
  return readexp(unit, "ZZZZZZZZZZZZ", text) == 0;
}

}  // namespace

namespace {

bool samefile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return a == b;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Another existing experiment file whose reflection files and plots those of the experiment
// NAME would be, or "". They are named by the stem of NAME.EXP, which is NAME and a point
// unless NAME holds ".EXP": then it is the stem of the experiment the name runs up to, and of
// every experiment file whose name holds ".EXP" at the same place.
std::string stemowner(const std::string& name) {
  const std::string file = name + ".EXP";
  const std::string stem = filestem(file);
  if (stem == name + ".") return "";
  const std::string owner = stem.substr(0, stem.size() - 1) + ".EXP";
  if (regularfile(owner) && !samefile(owner, file)) return owner;
  const std::size_t slash = stem.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : stem.substr(0, slash + 1);
  const std::string base = stem.substr(dir.size());
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return "";
  std::string found;
  while (const dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (entry.size() < 4 || entry.compare(entry.size() - 4, 4, ".EXP") != 0 || filestem(entry) != base) continue;
    const std::string other = dir + entry;
    if (regularfile(other) && !samefile(other, file)) {
      found = other;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// The refusal of the name TYPED, the experiment NAME, whose files would be those of the
// experiment file OWNER: the typed name is the one refused, not the experiment it would
// overwrite.
void sayowned(std::string_view typed, const std::string& name, const std::string& owner, std::string_view tail) {
  const std::string stem = filestem(name + ".EXP");
  const std::string other = owner.size() > 4 ? owner.substr(0, owner.size() - 4) : owner;
  say(" *** ERROR - The name " + std::string(typed) + " is refused: its experiment file " + name +
      ".EXP would write its reflection files and plots (" + stem + "S<hh>, " + stem + "PS, ...) over those of the experiment " +
      other + " (" + owner + ")" + std::string(tail));
}

}  // namespace

std::string filestem(std::string_view file) {
  const int p = findtext(file, ".EXP");
  if (p == 0) return std::string(file) + ".";
  return std::string(file.substr(0, static_cast<std::size_t>(p)));
}

std::string expstem(int unit) { return filestem(unitfile(unit)); }

void getexpnam(std::string_view pnam, std::string& expnam, int& lexpnm, std::string& path, int& lpth,
               int& lscod) {
  const auto& args = runargs();
  if (args.size() >= 2) {
    std::string arg = args[1];
    upcase(arg);
    std::size_t blank = arg.find(' ');
    std::size_t len = blank == std::string::npos ? arg.size() : blank;
    if (len > MAXNAME) {
      say(" *** ERROR - The experiment name on the command line is longer than 255 characters");
      stop();
    }
    if (len == 0) {
      say(" *** ERROR - The experiment name on the command line is empty");
      stop();
    }
    fassign(expnam, std::string_view(arg).substr(0, len));
    lexpnm = static_cast<int>(len);
    if (findtext(std::string_view(expnam).substr(0, len), ".EXP") > 0) lexpnm -= 4;
    const std::string name = expnam.substr(0, static_cast<std::size_t>(lexpnm));
    if (const std::string owner = stemowner(name); !owner.empty()) {
      sayowned(std::string_view(args[1]).substr(0, len), name, owner, "");
      stop();
    }
    lscod = 0;
  } else if (lexpnm == 0) {
    // The name is taken as on the command line: a trailing ".EXP" typed with it is dropped.
    std::string answer(MAXNAME, ' ');
    std::string prompt = "Enter the experiment name for " + std::string(pnam);
    while (lexpnm == 0) {
      fassign(answer, "");
      redtrmc(prompt, 0, answer);
      const std::string typed = typeditem();
      if (typed.size() > answer.size()) {
        refuselong(typed, answer.size());
        continue;
      }
      upcase(answer);
      std::size_t len = std::min(answer.find(' '), answer.size());
      if (len >= 4 && answer.compare(len - 4, 4, ".EXP") == 0) len -= 4;
      const std::string name = answer.substr(0, len);
      if (const std::string owner = len == 0 ? "" : stemowner(name); !owner.empty()) {
        sayowned(typed, name, owner, " - try again");
        refused();
        continue;
      }
      fassign(expnam, name);
      lexpnm = static_cast<int>(len);
    }
    lscod = 1;
  }
  char buf[PATH_MAX + 1];
  std::string cwd = getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
  fassign(path, cwd);
  lpth = lentrim(path);
}

void opnexp(std::string_view mode, std::string_view status, std::string_view name, int& unit, int& ierr,
            unsigned perms) {
  (void)status;
  getunit(unit);
  const bool isnew = feq(mode, "NEW");
  const bool writes = !feq(mode, "READ");
  // A new file is made exclusively (one that appeared meanwhile is not taken over), with its
  // permissions from the start, as the run's own until its maker puts it in place.
  OpenArgs a = keyedfile(name, isnew ? "NEW" : "OLD");
  a.readonly = !writes;
  a.mode = perms;
  a.own = isnew;
  ierr = openunit(unit, a);
  if (ierr != 0) return;
  if (writes) {
    // The file a run writes is held against other runs from here to the end of the run (a
    // file the run holds already, as at the reopen of the run start, stays held).
    int ios = lockfile(name, true);
    if (ios != 0) {
      closeunit(unit);
      if (ios == EWOULDBLOCK) inuse(trimmed(name));
      ierr = ios;
      return;
    }
    // A file at the store's limit is still opened: a run that adds no record works on it, and
    // the first record that would be added is refused before it is written.
    if (!checkisam(unit)) startisam(unit);
  }
  if (isnew) {
    std::string date(24, ' ');
    loadate(date);
    writexp(unit, "     VERSION", fmt("(I5,5X,A)", HEADI.IEXPVR, date));
  }
  int jversn = fileversion(unit);
  if (jversn < HEADI.IEXPVR) {
    if (feq(mode, "READ")) {
      say(" **** WARNING *****   This is an old EXP file");
      fmtwrite(6, "(2(A,I3))", "  It is version ", jversn, " and current files are version ", HEADI.IEXPVR);
      say(" Use ARRANG to convert it.");
      return;
    }
    update(unit, jversn);
    writexp(unit, "     VERSION", fmt("(I5)", HEADI.IEXPVR));
  } else if (jversn > HEADI.IEXPVR) {
    say(std::string(" ******") + BELL + "  This file is from a " + "later version of KVEL than this one.");
    say(std::string(" ") + BELL + " It cannot be processed with" + " this version of KVEL.");
    stop("Program terminated in OPNEXP");
  }
}

namespace {

// Whether a run in MODE writes its experiment file: every mode but READ and NOTNEEDED.
bool writesexp(std::string_view mode) { return !feq(mode, "READ") && !feq(mode, "NOTNEEDED"); }

// A last record cut short would be taken for the end of the file and then overwritten. A run
// never leaves one (records go to the file whole, and a failed write is cut back); a power
// cut may, with only part of the file's last write stored. Only ARRANG takes such a file, as
// an incomplete one it offers to reformat; the message says how to cut the part record off.
void refusecutshort(std::string_view pnam, const std::string& file) {
  const long long size = filesize(file);
  // A size that cannot be told (a failed look at the file) is left to the open to report.
  if (size >= 0 && regularfile(file) && size % ISAMRECL != 0 && !feq(pnam, "ARRANG")) {
    const long long whole = size / ISAMRECL;
    say(" *** ERROR - The experiment file " + file + " is damaged: its last record (record " +
        std::to_string(whole + 1) + ") is cut short after " + std::to_string(size % ISAMRECL) + " of its " +
        std::to_string(ISAMRECL) + " bytes; the file is left as it is: to go on with its " + std::to_string(whole) +
        " whole records, cut it to " + std::to_string(whole * ISAMRECL) +
        " bytes (truncate -s " + std::to_string(whole * ISAMRECL) + " " + file + ") and run again");
    stop();
  }
}

// Where NAME leads when it is a symbolic link that leads to no file (its target missing, or
// links that go round in a circle); "" when NAME is no such link.
std::string leadsnowhere(const std::string& name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return "";
  if (::stat(name.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)) return "";
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(name.c_str(), target.data(), target.size());
  if (n <= 0) return "";
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// A new experiment is never made through a link: one that leads to no file (an experiment
// on a folder not mounted, a file moved away) is named with where it leads, and the run stops.
void refusedangling(const std::string& file) {
  const std::string target = leadsnowhere(file);
  if (target.empty()) return;
  say(" *** ERROR - The experiment file " + file + " is a link to " + target +
      ", which leads to no file: it is left as it is, nothing was written");
  stop();
}

// The new experiment file FILE opened on IUEXP, made whole before it takes its name: its
// version and closing records go to a new file of the run's own beside it (held against other
// runs before its first record), which is stored on its device and put in place, never over a
// file or link that appeared meanwhile, and the folder stored. So no power cut leaves FILE
// empty or without its closing record, and a run cut off before leaves only a file of its own
// (which the next run clears).
void makeexp(const std::string& file, int& iuexp) {
  const std::string temp = tempname(file);
  int ierr = 0;
  opnexp("NEW", "KEEP", temp, iuexp, ierr);
  if (ierr != 0) expfailed(file, "cannot be created", ierr, iuexp);
  writexp(iuexp, "ZZZZZZZZZZZZ", "  Last EXP file record");
  int rc = flushunit(iuexp, true);
  closeisam(iuexp, "KEEP");
  if (int c = closeunit(iuexp); rc == 0) rc = c;
  if (rc == 0) {
    rc = putnew(temp, file);
  } else {
    removefile(temp);
    disown(temp);
  }
  if (rc != 0 && (rc == EEXIST || fileexists(file))) {
    refusedangling(file);
    say(" *** ERROR - The experiment file " + file +
        " was made by another run meanwhile: it is left as it is, nothing was written to it");
    stop();
  }
  if (rc != 0) expfailed(file, "cannot be created", rc, iuexp);
  if (int e = syncfolder(folderof(file).c_str()); e != 0) {
    say(" *** ERROR - The folder of " + file + " cannot be written out to its device: " + ioreason(e) +
        "; the new experiment file is made, but a power cut may take it away again");
    stop();
  }
  opnexp("SHARED", "KEEP", file, iuexp, ierr);
  if (ierr != 0) expfailed(file, "cannot be opened for writing", ierr, iuexp);
}

// The experiment file did not open: in mode NEW it is created on the user's word, with its
// closing record and title; in every other mode the run stops.
void createexp(std::string_view mode, const std::string& name, const std::string& file, int& iuexp, int ierr) {
  const auto& run = RUNEXP;
  if (feq(mode, "NEW")) {
    refusedangling(file);
    say(" Experiment - " + name + " - was not found in directory");
    say(" " + run.PATH.substr(0, run.LPTH));
    std::string answer(1, ' ');
    redtrmc("Do you wish to create it (Y/<N>)?", 0, answer);
    upcase(answer);
    if (answer != "Y") stopok("Run terminated in STRTRN");
    makeexp(file, iuexp);
    say(" The new experiment - " + name + " - has been created.");
    std::string title(66, ' ');
    redtrml(" Enter a title for this experiment|", title);
    writexp(iuexp, "      DESCR ", "  " + title);
  } else if (feq(mode, "NOTNEEDED")) {
    say(" ERROR - File " + file + " is in error or else not accessible");
    flgchk(ierr, iuexp);
  } else {
    say(" ERROR - File " + file + " does not exist - check your directory");
    flgchk(ierr, iuexp);
  }
}

// An experiment file without its closing record stops the run; ARRANG offers to reformat it
// and goes on with the reformatted file.
void refuseincomplete(std::string_view pnam, const std::string& file, int& iuexp) {
  if (hasclosing(iuexp)) return;
  say(" *** ERROR - Experiment file is incomplete ***");
  if (!feq(pnam, "ARRANG")) stop(" Run terminated in STRTRN");
  std::string answer(1, ' ');
  redtrmc("Do you wish to try reformatting it (Y/<N>)?", 0, answer);
  upcase(answer);
  if (answer != "Y") stop("Run terminated in STRTRN");
  closeisam(iuexp, "KEEP");
  int iflag = 0, ierr = 0;
  copyda(RUNEXP.EXPNAM, RUNEXP.LEXPNM, iflag);
  if (iflag == 0) opnexp("READ", "KEEP", file, iuexp, ierr);
  if (iflag != 0 || ierr != 0 || !hasclosing(iuexp)) {
    say(" *** ERROR - Experiment file is still incomplete ***");
    stop(" Run terminated in STRTRN");
  }
}

// REFINR needs a histogram of data (type with a blank or "D" in its fourth character).
void refusenodata(int iuexp) {
  int nhst = 0;
  std::array<std::string, MAXHST> htyp;
  htyp.fill(std::string(4, ' '));
  rdhtyp(iuexp, nhst, htyp);
  bool data = false;
  for (int i = 0; i < nhst; ++i)
    if (htyp[i][3] == ' ' || htyp[i][3] == 'D') data = true;
  if (!data) {
    say(" *** ERROR - No data available for least squares");
    stop(" Run terminated in STRTRN");
  }
}

// The experiment file opened for reading: checked, and made ready for the run's mode (a
// working copy for COPY, opened shared for writing unless READ or NOTNEEDED).
void prepareexp(std::string_view pnam, std::string_view mode, const std::string& file, int& iuexp) {
  const bool writes = writesexp(mode);
  // The files a run makes beside its experiment file (reflection files, the listing, plot
  // files) are refused before the dialogue, not after it.
  if (writes) {
    int ios = dirwritable(file);
    if (ios != 0) {
      say(" *** ERROR - No file can be made in the folder of the experiment file " + file + ": " + ioreason(ios) +
          "; nothing is changed");
      stop();
    }
    // What the data step will need of the folder and of the reflection files it may replace.
    stepready(file);
  }
  refuseincomplete(pnam, file, iuexp);
  if (feq(pnam, "REFINR")) refusenodata(iuexp);

  if (feq(mode, "COPY")) {
    copyexp(iuexp, "KEEP");
  } else if (writes) {
    closeisam(iuexp, "KEEP");
    int ierr = 0;
    opnexp("SHARED", "KEEP", file, iuexp, ierr);
    if (ierr != 0) expfailed(file, "cannot be opened for writing", ierr, iuexp);
  }
}

// The listing unit: <NAME>.LST (appended to) when the name came from the command line and
// LIST is "LIST", else the terminal.
void openlisting(std::string_view list, const std::string& name, int iterm, int& ilist) {
  if (RUNEXP.LSCOD == 0 && feq(list, "LIST")) {
    getunit(ilist);
    OpenArgs a;
    a.file = name + ".LST";
    a.status = "UNKNOWN";
    a.append = true;
    int ios = openunit(ilist, a);
    if (ios != 0) {
      say(" *** ERROR - The listing file " + a.file + " cannot be opened: " + ioreason(ios));
      stop();
    }
    lstwatch(ilist);
  } else {
    ilist = iterm;
  }
}

}  // namespace

void strtrn(std::string_view pnam, std::string_view mode, std::string_view list, int& iuexp, int& ilist,
            int& iterm) {
  auto& run = RUNEXP;
  iterm = 6;
  getexpnam(pnam, run.EXPNAM, run.LEXPNM, run.PATH, run.LPTH, run.LSCOD);
  const std::string name = run.EXPNAM.substr(0, run.LEXPNM);
  const std::string file = name + ".EXP";

  iuexp = 11;
  int ierr = 0;
  holdexp(file, writesexp(mode), iuexp);
  // The new files an experiment file's creation, conversion or compaction makes beside it and
  // that their runs left when cut off.
  removegone(file);
  // What a run that ended inside its data step left is put right before anything else, also
  // where the experiment file is missing: a commit on a share that cannot replace a file
  // removes it just before its new version takes the name.
  recoverexp(file);
  refusecutshort(pnam, file);
  opnexp("READ", "KEEP", file, iuexp, ierr);
  // The file is there (or cannot even be looked at) but does not open.
  if (ierr != 0 && ierr != ENOENT && !feq(mode, "NOTNEEDED")) expfailed(file, "cannot be opened", ierr, iuexp);
  if (ierr != 0) createexp(mode, name, file, iuexp, ierr);
  else prepareexp(pnam, mode, file, iuexp);
  openlisting(list, name, iterm, ilist);
}

}  // namespace kvel
