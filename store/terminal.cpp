#include "store/terminal.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/answers.hpp"

namespace kvel {
namespace {

// Saved state of the line reader for the whole run.
int IUNIT = 5;                          // unit lines are read from: 5 or the replayed macro file
int MUNIT = 0;                          // unit of the macro file being recorded; 0 = none
std::string MACROFILE(80, ' ');         // name of the macro file being recorded
int ICTRLZ = 0;                         // failed terminal reads within the current call

constexpr char BELL = '\a';
constexpr int MAXPROMPT = 132;          // prompt characters on one printed line

const char* const NAMEPROMPT = " Enter the name of your macro file: ";

std::string TYPED;  // the line redtrml returned last, in full

void helpblock() {
  const std::string rule = " " + std::string(80, '-');
  writeline(6, "");
  writeline(6, rule);
  writeline(6, " The commands for creating and reading a macro file are:");
  writeline(6, "  @M - Create a macro file");
  writeline(6, "       The name of a file to hold the macro will be requested");
  writeline(6, "  @Q - Terminate the macro file");
  writeline(6, "  @R - Open and read a Macro file");
  writeline(6, "       The name of the file containing the macro will be requested");
  writeline(6, rule);
  writeline(6, "");
}

// Whether LINE holds no control character (TABs are blanks to every reader); otherwise says so,
// naming the first one, for the question to be asked again: a control character is no part of
// any answer, and stored in a record it would damage the record.
bool plaintext(std::string_view line) {
  for (char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || (c >= 0x20 && c != 0x7f)) continue;
    const std::string shown = c == 0x7f ? std::string("^?") : std::string{'^', static_cast<char>(c + 0x40)};
    writeline(6, " *** The answer holds the control character " + shown + " (code " + std::to_string(c) +
                     "), which no answer may hold - try again");
    return false;
  }
  return true;
}

// Reads a macro file name from UNIT as typed: no macro, comment or TAB
// handling. A failed read ends the run, since the command cannot go on without a name.
std::string readname(int unit) {
  std::string raw;
  int ios = readtext(unit, raw);
  if (ios != 0) {
    writeline(6, "");
    writeline(6, ios > 0 ? " *** ERROR - " + readfault(unit, ios)
                         : std::string(" *** ERROR - The name of the macro file could not be read (end of input)"));
    stop();
  }
  return raw;
}

// A macro file name of 80 characters at most and without control characters: another one is
// refused, never taken cut.
bool fitsname(const std::string& name) {
  if (!plaintext(name)) return false;
  if (lentrim(name) <= 80) return true;
  saylong(trimmed(name), 80);
  return false;
}

// Whether the names A and B (trailing blanks dropped) are one existing file.
bool samefile(std::string_view a, std::string_view b) {
  struct stat sa, sb;
  return ::stat(std::string(trimmed(a)).c_str(), &sa) == 0 && ::stat(std::string(trimmed(b)).c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// "@M": start recording into a new file.
void macrostart() {
  if (MUNIT != 0) {
    writeline(6, " You are already writing a macro to" + MACROFILE);
    return;
  }
  std::string name;
  do {
    writetext(6, NAMEPROMPT);
    name = readname(IUNIT);
  } while (!fitsname(name));
  name = fixed(name, 80);
  int unit = 40;
  getunit(unit);
  OpenArgs a;
  a.file = std::string(trimmed(name));
  a.status = "NEW";
  int ios = openunit(unit, a);
  if (ios != 0) {
    writeline(6, "");
    if (ios == EEXIST)
      writeline(6, " *** ERROR - The macro file " + a.file + " exists already; it is not overwritten");
    else
      writeline(6, " *** ERROR - The macro file " + a.file + " cannot be created, I/O status " +
                       std::to_string(ios));
    stop();
  }
  MUNIT = unit;
  MACROFILE = name;
}

// "@Q": end the recording; the file stays.
void macroend() {
  if (MUNIT == 0) {
    writeline(6, std::string(" You are NOT writing to a macro file!") + BELL);
    return;
  }
  closeunit(MUNIT);
  MUNIT = 0;
}

// "@R" from the terminal: switch the input to an existing macro file, or stay on the
// terminal after "QUIT".
void macroreplay() {
  std::string name;
  for (;;) {
    writetext(6, NAMEPROMPT);
    name = readname(5);
    if (!fitsname(name)) continue;
    name = fixed(name, 80);
    if (name.compare(0, 4, "QUIT") == 0) break;
    // Replaying the file being recorded would record every line it reads back into it, so
    // the replay would never reach its end.
    if (MUNIT != 0 && samefile(name, MACROFILE)) {
      writeline(6, " *** ERROR - The macro file " + std::string(trimmed(name)) +
                       " is being written; it cannot be read until @Q has closed it");
      continue;
    }
    int unit = 30;
    getunit(unit);
    OpenArgs a;
    a.file = std::string(trimmed(name));
    a.status = "OLD";
    a.readonly = true;
    if (openunit(unit, a) == 0) {
      IUNIT = unit;
      break;
    }
    writeline(6, std::string(" File NOT found!!") + BELL + " Enter \"QUIT\" to resume terminal input");
  }
  if (IUNIT == 5)
    writeline(6, " Commands will be read from the terminal");
  else
    writeline(6, " The commands will be read from " + name);
}

}  // namespace

void redtrml(std::string_view prompt, std::string& line) {
  ICTRLZ = 0;

  // Every prompt line but the last is printed once; the last is kept for each reading pass.
  std::string last;
  for (char c : prompt) {
    if (c == '`') break;
    if (c == '|') {
      writeline(6, " " + (last.empty() ? std::string(" ") : last));
      last.clear();
      continue;
    }
    if (static_cast<int>(last.size()) == MAXPROMPT) {
      writeline(6, " " + last);
      last.clear();
    }
    last.push_back(c);
  }
  if (last.empty()) last = " ";
  const std::string lastline = " " + last + " >";

  for (;;) {
    writetext(6, lastline);
    flushunit(6);
    std::string raw;
    // A CR before the line end (a file with CR LF line ends) ends the line as the LF does.
    int ios = readtext(IUNIT, raw);
    // A line longer than any answer, or a macro file that cannot be read, ends the run.
    if (ios == IOLONG || (ios > 0 && IUNIT != 5)) {
      writeline(6, "");
      writeline(6, " *** ERROR - " + readfault(IUNIT, ios));
      stop();
    }
    if (ios != 0) {
      if (ICTRLZ == 1) flgchk(ios, 5);
      if (IUNIT != 5) {
        closeunit(IUNIT);
        IUNIT = 5;
        writeline(6, " The macro file is empty, reading from the terminal is resumed.");
      } else {
        ICTRLZ = 1;
      }
      continue;
    }

    if (!plaintext(raw)) continue;

    if (!raw.empty() && raw[0] == '@') {
      std::string cmd = fixed(raw, 2);
      upcase(cmd);
      if (cmd == "@M") {
        macrostart();
      } else if (cmd == "@Q") {
        macroend();
      } else if (cmd == "@R" && IUNIT == 5) {
        macroreplay();
      } else {
        helpblock();
      }
      continue;
    }

    fassign(line, raw);
    if ((MUNIT != 0 || IUNIT != 5) && !line.empty()) {
      int n = lentrim(line);
      std::string_view text = std::string_view(line).substr(0, n > 0 ? n : 1);
      if (MUNIT != 0) writeline(MUNIT, text);
      if (IUNIT != 5) writeline(6, " " + std::string(text));
    }

    // The whole line is kept as well, for the answers that run past LINE's length.
    std::size_t bang = raw.find('!');
    if (bang != std::string::npos)
      for (std::size_t i = bang; i < raw.size(); ++i) raw[i] = ' ';
    for (char& c : raw)
      if (c == '\t') c = ' ';
    fassign(line, raw);
    TYPED = raw;
    return;
  }
}

const std::string& typedline() { return TYPED; }

void vmsdcl() {
  std::string line(80, ' ');
  redtrml("Enter system command", line);
  std::string cmd(trimmed(line));
  if (cmd.empty()) return;
  flushall();
  int status = std::system(cmd.c_str());
  (void)status;  // the command reports its own failures
}

}  // namespace kvel
