#pragma once
// Numbered I/O units. Unit 5 is standard input and unit 6 standard output, preconnected.
// Every operation returns an I/O status: 0 success, the system error number (errno) on a
// failed open or transfer, negative at end of file.
#include <cstddef>
#include <string>
#include <string_view>

namespace kvel {

enum class Access { Sequential, Direct };
enum class Form { Formatted, Unformatted };

constexpr int IOEOF = -1;

struct OpenArgs {
  std::string file;                 // file name; trailing blanks are dropped
  std::string status = "UNKNOWN";   // "OLD", "NEW", "UNKNOWN", "REPLACE" or "SCRATCH"
  Access access = Access::Sequential;
  Form form = Form::Formatted;
  int recl = 0;                     // bytes per record for direct access
  bool append = false;              // sequential: position after the end of the file
  bool readonly = false;            // open for reading only; without it a file that cannot
                                    // be written is not opened (EACCES, EROFS)
  bool blocks = false;              // direct access, a file written whole and in order before
                                    // it is used: its records go out in blocks of UNITBLOCK
                                    // bytes at most
  unsigned mode = 0666;             // "NEW": the permissions the file is made with (the umask
                                    // may only take bits away)
  bool own = false;                 // "NEW": made as the run's own file (makenew), which every
                                    // end of the run removes until it is disowned
};
constexpr std::size_t UNITBLOCK = 1 << 20;

// Opens a file on unit (a unit already open is closed first). "OLD" needs an existing file,
// "NEW" creates the file exclusively (EEXIST when the name is taken, by a file or a link, even
// one that appeared a moment before), "UNKNOWN" opens or creates, "REPLACE" truncates or
// creates, "SCRATCH" creates an unnamed file in TMPDIR, else TEMP, else /tmp, removed on close.
int openunit(int unit, const OpenArgs& args);
// Closes a unit; del removes its file. Closing a unit that is not open does nothing.
int closeunit(int unit, bool del = false);
bool unitopen(int unit);
// The file name the unit was opened with ("" when not open, "stdin"/"stdout" for 5 and 6).
std::string unitfile(int unit);
bool fileexists(std::string_view name);
// Whether NAME is a regular file (not a folder or a device).
bool regularfile(std::string_view name);
// Size in bytes of a file, -1 when it cannot be examined.
long long filesize(std::string_view name);

// Sequential text records. A line is returned without its line end (a trailing CR is kept).
// Of a line longer than LINEKEPT columns the first LINEKEPT are returned and the rest is
// skipped; a line longer than LINEMAX columns (a trailing CR not counted) is no line of any
// file this system reads: the read stops there with IOLONG. A read that fails returns the
// system's error number; no read returns more than LINEKEPT columns, however long the line.
constexpr std::size_t LINEKEPT = 4096;
constexpr std::size_t LINEMAX = 65536;
constexpr int IOLONG = 1000;  // beyond every system error number
int readline(int unit, std::string& line);
// Reads a line as readline does and drops the CR of a CR LF line end.
int readtext(int unit, std::string& line);
// Lines read from UNIT since it was opened or rewound: the number of the line last read,
// or of the line a failed read stopped in.
int linesread(int unit);
// "Line N of FILE" and why the read of it failed (STATUS from readline, IOLONG or an error
// number), for the message of a stop: "Line 3 of A.RAS is longer than 65536 characters".
std::string readfault(int unit, int status);
// Whether the line last read from UNIT ended with a line end (false for a last line cut short).
bool lineended(int unit);
int writeline(int unit, std::string_view line);
// Writes text without a line end (a prompt the answer follows on the same line).
int writetext(int unit, std::string_view text);
int rewindunit(int unit);

// Direct-access records of the unit's record length, record numbers from 1. A read of a
// record past the end of the file returns IOEOF; a short record is an error (EIO), and so is
// a read the system fails (its error number). A write that fails (writerec, putrec, and the
// write-out of flushunit and closeunit) leaves the file cut back to whole records. Records go
// to the file in whole numbers: no record is ever split between two write calls, so that a
// process killed between them never leaves a record cut short.
int readrec(int unit, int rec, void* buf);
int writerec(int unit, int rec, const void* buf);
int unitrecl(int unit);
// Number of whole records in a direct-access unit's file.
int recordcount(int unit);

// Exclusive locks (flock) held by this run on files, on descriptors of their own, so that a
// lock lasts across the closing and reopening of the file's unit and ends with the process
// (or unlockfile). lockfile opens NAME (read-write when WRITE, so a file that cannot be
// written is refused here) and takes the lock without waiting: 0 when this run holds it
// (also when it held it already), EWOULDBLOCK when another process holds it, else the
// error number of the open. A renamed file keeps its lock under its new name.
int lockfile(std::string_view name, bool write);
// 0 when new files can be made in the folder that holds the file NAME, else the error number.
int dirwritable(std::string_view name);
// Releases this run's lock on the file NAME names; nothing when there is none.
void unlockfile(std::string_view name);
// Releases every lock this run holds and closes their descriptors, those of files removed or
// replaced since (a converted experiment file) included: a process that runs one run after
// another (the fuzz targets) starts each with none.
void unlockall();

void flushall();
void closeall();

// Has the direct-access UNIT, its records written out first, read and write the file open on
// FD (open for reading and writing) from now on, under the name it has: a work copy that takes
// the file's place later. The unit owns FD from then on. 0 or the error number (FD then stays
// the caller's).
int redirectunit(int unit, int fd);

// Like writerec, but the record stays in the unit's buffer until the next record would not
// fit in it, or the unit is read, flushed or closed: a file written whole before it is used
// goes out in blocks of whole records.
int putrec(int unit, int rec, const void* buf);
// Writes out what the unit holds and, with SYNC, has the system store it on its device (as a
// file about to replace another must be); the status of the first step that fails.
int flushunit(int unit, bool sync = false);

// A unit whose failed writes are reported by HANDLER (it may stop the run): every writeline
// and writetext on UNIT that fails calls it with the unit and the status while the unit holds
// the file it held at this call. On the terminal output (unit 6) the handler is also called
// when the output cannot be flushed (before an answer is read, or by flushunit).
using WriteFail = void (*)(int unit, int status);
void onwritefail(int unit, WriteFail handler);

// LINE, shown on the terminal just before the first failure line (one that begins " *** ERROR")
// the run writes there from now on, or at the run's failure stop where it wrote none: what a
// failure after the run stored its data leaves stored ("" forgets it). Said once at most.
void beforefailure(std::string line);
// The line of beforefailure(), when one is still to be said (the failure stop's end step).
void sayunsaid();

// The system's text for an I/O status ("Permission denied"; "end of file" when negative).
std::string ioreason(int status);

// Renames FROM over TO (a file of that name is replaced in one step); 0 or the error number.
int renamefile(std::string_view from, std::string_view to);
int removefile(std::string_view name);
// The file that a new NAME written beside it and renamed over it replaces: NAME itself, or for
// a symbolic link the file the link leads to (all links followed); "" for a link that leads
// to no file.
std::string replacedfile(std::string_view name);
// Gives the file on UNIT the permission bits of the file FROM; nothing when FROM is missing.
int keepmode(int unit, std::string_view from);
// Gives the new file on UNIT the owner, group, ACL and mode of the file FROM that it replaces,
// never more permission than FROM has (copyattrs); nothing when FROM is missing.
int keepattrs(int unit, std::string_view from);
// Gives the file on UNIT the owner and group of the file FROM (links followed) where they
// differ; 0, or the error number (EPERM for a user who may not give the file away).
int keepowner(int unit, std::string_view from);

// UNIT in: where to start (11 when outside 11..90); out: the first unit that is not open.
void getunit(int& unit);
// Reports a failed file operation (I/O status IERR on UNIT) and stops without a stop text.
[[noreturn]] void flgchk(int ierr, int unit);
// The RECL of a direct-access unit whose records hold N four-byte words.
int reclen(int n);

}  // namespace kvel
