/*
 * Picks an instrument parameter set in the experiment file and loads its file into the keys
 * INSTnn. kvginst() asks which set to use. It calls opninst(), which asks for the file name and
 * then opens the file through opnda(). opnda() opens a keyed file as it is, and copies a file in
 * another format into a keyed scratch file first. The chosen file's records are all read by
 * readset() before any is written into the experiment. dfltnam carries the last name across calls
 * as the next default.
 */
#include "store/instrument.hpp"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/answers.hpp"
#include "store/isam.hpp"
#include "store/keys.hpp"
#include "store/terminal.hpp"

namespace kvel {

namespace {

// Kept at 66 characters by fassign; an all-blank value means there is no default to offer.
std::string dfltnam(66, ' ');  // the instrument parameter file opened last: the next default
int instunit = 0;              // unit of the instrument parameter file
int srcunit = 0;               // unit last used to read a file that is converted

// A file that exists and is not a directory.
bool isfile(const std::string& name) {
  std::error_code ec;
  return fileexists(name) && !std::filesystem::is_directory(name, ec);
}

std::string firstword(std::string_view s) {
  std::size_t b = s.find(' ');
  return std::string(b == std::string_view::npos ? s : s.substr(0, b));
}

// Reads an (I5) count from the record KEY; false when the record is missing.
bool readcount(int unit, const std::string& key, int& n) {
  std::string text(68, ' ');
  if (readexp(unit, key, text) != 0) return false;
  // Text that is no count from 0 to MAXINST stops the run; only a missing record gives false.
  if (fmtread(text, "(I5)", n) != 0 || n < 0 || n > MAXINST) {
    say(" *** ERROR - record \"" + key + "\" of file " + unitfile(unit) + " does not hold a set number from 0 to " +
        std::to_string(MAXINST) + ": \"" + std::string(trimmed(text)) + "\"");
    stop();
  }
  return true;
}

// Every live record of the instrument parameter file on IUINST in key order, as its item
// (columns 7-12 of the key) and its text: the whole set is read before any of it is written,
// so that a file that cannot be read leaves the experiment as it was.
std::vector<std::pair<std::string, std::string>> readset(int iuinst) {
  std::vector<std::pair<std::string, std::string>> set;
  // The empty prefix finds the first record in key order, whatever the store's read cursor
  // was left at by an earlier file in the same slot.
  std::string text(68, ' ');
  // A first key of twelve tildes is taken as no records, so the set comes back empty.
  if (readexp(iuinst, std::string_view(), text) != 0 || text.compare(0, 12, std::string(12, '~')) == 0) return set;
  std::string key = text.substr(0, 12);
  readexp(iuinst, key, text);
  do {
    set.emplace_back(key.substr(6, 6), text);
    key = std::string(12, ' ');
  } while (readexp(iuinst, key, text) == 0);
  return set;
}

}  // namespace

void kvginst(int unit, int nhst, std::string_view mode, int& inst) {
  int ninsts = 0;
  // Without an NINSTS record, the count is the largest per-histogram INST count; for example,
  // counts of 2 and 3 give 3. It is then stored so the next call finds it.
  if (!readcount(unit, "INST  NINSTS", ninsts)) {
    ninsts = 0;
    for (int h = 1; h <= nhst; ++h) {
      int n = 0;
      if (readcount(unit, hstkey(h) + "  INST", n) && n > ninsts) ninsts = n;
    }
    writexp(unit, "INST  NINSTS", fmt("(I5)", ninsts));
  }

  // With no sets, set 1 is made from a file without any question.
  if (ninsts == 0) {
    inst = 1;
  } else {
    // FLAG goes to redtrmi as 1 on the first question only, and as 0 on each one asked again.
    int flag = 1;
    for (;;) {
      fmtwrite(6, "(A,I3,A)", " There are currently", ninsts, " instruments defined");
      for (int n = 1; n <= ninsts; ++n) {
        std::string text(80, ' ');
        readexp(unit, fmt("(A,I2,A)", "INST", n, "  IFIL"), text);
        fmtwrite(6, "(I4,A)", n, text);
      }
      // The last set is the answer when LOCATE accepts the default.
      inst = ninsts;
      if (feq(mode, "LOCATE  ")) {
        std::string answer(1, ' ');
        redtrmc("Use the last of these instrument parameter files? (<Y>,N)", 0, answer);
        upcase(answer);
        if (answer == "N") {
          redtrmi("Enter number of the instrument parameter file you wish to use", flag, inst);
          flag = 0;
        }
      } else {
        redtrmi("Enter number of the instrument parameter file you wish to replace", flag, inst);
        flag = 0;
      }
      // Any number past the count means a new set. With 3 sets, an answer of 7 becomes 4; a number
      // past MAXINST, or one below 1, asks again.
      if (inst > ninsts) inst = ninsts + 1;
      if (inst > MAXINST) {
        fmtwrite(6, "(A,I3,A)", " *** ERROR - There can be no more than", MAXINST,
                 " instrument parameter sets; choose one of them");
        continue;
      }
      if (inst >= 1) break;
    }
    // Outside REPLACE, an existing set is used as stored. A new set, or REPLACE, goes on to load a
    // file.
    if (!feq(mode, "REPLACE ") && inst <= ninsts) return;
  }

  const std::string prefix = fmt("(A,I2)", "INST", inst);
  std::string text(68, ' ');
  readexp(unit, prefix + "  IFIL", text);
  // The file name is columns 3-68 of the IFIL record, matching the two blanks written before it at
  // the write below.
  std::string name(cols(text, 3, 68));
  opninst(instunit, 0, 0, name, "Single Crystal");
  const auto set = readset(instunit);
  // Nothing reads the file again: its store slot is freed for the phase editor's copy from
  // another experiment file.
  closeisam(instunit, "KEEP");
  closeunit(instunit);
  writexp(unit, prefix + "  IFIL", "  " + name);
  for (const auto& [item, record] : set) writexp(unit, prefix + item, record);
  if (inst > ninsts) writexp(unit, "INST  NINSTS", fmt("(I5)", inst));
}

// Offers NAME's first word when such a file exists, and otherwise asks. "$" runs a system command,
// blank or "?" shows help, "/" takes the default, and QUIT stops. A name holding ".EXP", or one
// longer than NAME, is refused. A missing file is asked for again unless NEWOK allows making it.
void opninst(int& unit, int newok, int, std::string& name, std::string_view what) {
  std::string file = firstword(name);
  bool ask = true;
  if (!file.empty()) {
    if (isfile(file)) {
      say(" The current instrument parameter file is");
      say(" " + file);
      std::string answer(1, ' ');
      redtrmc("Do you wish to use it (<Y>/N)?", 0, answer);
      upcase(answer);
      ask = answer == "N";
    } else {
      say(" The file:");
      say(" " + file);
      say("  was not found");
    }
  }

  while (ask) {
    const bool hasdflt = lentrim(dfltnam) > 0;
    if (hasdflt) {
      say(" Default instrument file name:");
      say(" " + dfltnam);
    }
    std::string answer(255, ' ');
    redtrmc("Enter " + std::string(what) + " instrument parameter" + " file name " +
                (hasdflt ? "(<?>,$,/,QUIT)" : "(<?>,$,QUIT)") + "| `",
            0, answer);
    if (answer[0] == '$') {
      vmsdcl();
      continue;
    }
    if (answer[0] == ' ' || answer[0] == '?') {
      say(" This file must be in standard KVEL format");
      say("  $    - to run system command");
      say("  /    - for default (if any)");
      say("  QUIT - to exit from program");
      continue;
    }
    if (answer.compare(0, 4, "QUIT") == 0) stopok("Program stopped in OPNINST");
    if (answer[0] == '/' && hasdflt) fassign(answer, dfltnam);
    if (findtext(answer, ".EXP") > 0) {
      say(" ERROR - You cannot use an experiment file as an instrument parameter file - try again");
      continue;
    }
    file = firstword(answer);
    if (file.size() > name.size()) {
      refuselong(file, name.size());
      continue;
    }
    if (!isfile(file)) {
      say(" The file was not found.");
      if (newok == 0) continue;
    }
    ask = false;
  }

  getunit(unit);
  int ierr = 0;
  // An existing file may be converted by opnda; a missing one is made as a new keyed file only
  // when NEWOK is set.
  if (isfile(file)) {
    opnda(unit, file, ierr);
  } else if (newok != 0) {
    ierr = openunit(unit, keyedfile(file, "NEW"));
  } else {
    say(" ERROR - File not found:" + file);
    ierr = 1;
  }
  fassign(name, file);
  // The name becomes the next default before the error is checked.
  fassign(dfltnam, file);
  if (ierr != 0) flgchk(ierr, unit);
}

// True only when the file opens and its first 82-byte record ends in carriage return and line
// feed.
bool crlfrecords(std::string_view file) {
  OpenArgs a = keyedfile(file, "OLD");
  a.readonly = true;
  int probe = 0;
  getunit(probe);
  if (openunit(probe, a) != 0) return false;
  char rec[82];
  bool crlf = readrec(probe, 1, rec) == 0 && rec[80] == '\r' && rec[81] == '\n';
  closeunit(probe);
  return crlf;
}

// Writes each source record as 80 characters plus CR LF. A negative read status is the end and
// returns 0, and any other read failure stops the run. A failed write returns its status with REC
// set to the record number.
int copyrecs82(int src, bool binary, int dst, int& rec) {
  char buf[82];
  buf[80] = '\r';
  buf[81] = '\n';
  std::string line;
  for (int n = 1;; ++n) {
    if (binary) {
      if (int st = readrec(src, n, buf); st != 0) {
        if (st < 0) return 0;
        say(" *** ERROR - cannot read record " + std::to_string(n) + " of " + unitfile(src) + ": " + ioreason(st));
        stop();
      }
    } else {
      if (int st = readtext(src, line); st != 0) {
        if (st < 0) return 0;
        say(" *** ERROR - " + readfault(src, st));
        stop();
      }
      std::memcpy(buf, fixed(line, 80).data(), 80);
    }
    int st = writerec(dst, n, buf);
    if (st != 0) {
      rec = n;
      return st;
    }
  }
}

void opnda(int& unit, std::string_view name, int& ierr) {
  const std::string file(trimmed(name));
  long long size = filesize(file);
  if (size < 0) {
    // 5 for a file that exists but has no size, 2 for one that does not exist.
    ierr = fileexists(file) ? 5 : 2;
    return;
  }
  OpenArgs a = keyedfile(file, "OLD");
  bool keyed = size % ISAMRECL == 0;
  // A size that fits both keyed records and 80-byte records, like any nonempty multiple of both,
  // is keyed only when its first record ends in CR LF.
  if (keyed && size % 80 == 0 && size > 0) keyed = crlfrecords(file);
  if (keyed) {
    // Only read: an instrument file shared read-only is as good as one's own.
    a.readonly = true;
    getunit(unit);
    ierr = openunit(unit, a);
    return;
  }

  // Multiples of 80 are read as 80-byte unformatted records, and anything else as text lines.
  const bool binary = size % 80 == 0;
  if (binary) {
    say(" File is apparently unix direct access format");
    a.form = Form::Unformatted;
    a.recl = 80;
  } else {
    say(" File is apparently sequential access format");
    a.access = Access::Sequential;
    a.recl = 0;
  }
  say(" conversion to DOS direct access scratch attempted");
  a.readonly = true;
  getunit(srcunit);
  ierr = openunit(srcunit, a);
  if (ierr != 0) return;

  getunit(unit);
  ierr = openunit(unit, keyedfile("", "SCRATCH"));
  if (ierr != 0) {
    closeunit(srcunit);
    return;
  }
  int rec = 0;
  int st = copyrecs82(srcunit, binary, unit, rec);
  // The source is closed whatever the copy did; a failed write also closes the scratch file and
  // returns its status.
  closeunit(srcunit);
  if (st != 0) {
    closeunit(unit);
    ierr = st;
    return;
  }
  say(" Conversion to scratch complete");
  say(" Use MIGRATR to avoid this conversion");
}

}  // namespace kvel
