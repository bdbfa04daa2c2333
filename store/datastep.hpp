#pragma once
// The safety net of a run's data step: the step either finishes or leaves the experiment file
// and the reflection files it may replace as they were before it, whatever ends it (a stop,
// an interrupt, a termination, a hang-up, a full disk, an I/O error, a kill, a power cut), on
// every file system, and it never overwrites or removes a version of a file it cannot prove.
// The experiment file keeps its identity: the step never renames over it or makes it anew, so
// its owner, group, mode, ACL, extended attributes, hard links (written through every name)
// and other programs' open descriptors stay its own. The reflection files are made anew, as
// the system's design makes them (a hard link of one is parted), with the old file's owner,
// group, mode and ACL where this user may give them (runtime/fsys copyattrs).
//
// It needs of a file system only plain files: create, write in place, cut (ftruncate), fsync,
// rename and unlink; hard links are used where they work, modes and owners where they are
// kept, room reserved ahead (fallocate) where it can be. Nothing
// is proved by file numbers, link counts or absolute paths: the record names every file
// relative to the experiment's folder (a file that is a symbolic link by the link's own text,
// resolved again at recovery), and every file is proved by its content (I4).
//
// "Stored" means on the device: a file's bytes once it is fsynced, a name once its folder is.
//
// The files (X the experiment file NAME.EXP, Xt the file it leads to, F a reflection file, Ft
// the file it leads to):
//   X.step        the record: made whole once under a temporary name, stored, then only
//                 appended to, each line stored before what it covers is done. Its text:
//                   KVEL data step 4
//                   run <uid> <nonce> <boot>/<pid>/<time>
//                   exp <size> <sum>\t<X's link text>
//                   keep before|absent <size> <sum>\t<F relative to X's folder>\t<F's link text>
//                   ...                       (one line per reflection file, at most 256)
//                   end <sum of the lines above, seed 0>
//                   put <i> <size> <sum> <check>    (the new version of file i; size -1: removed)
//                   commit <size> <sum> 512 <edge> <X's chunks before> <the work copy's chunks> <check>
//                 Sizes in bytes; sums and checks 16 hexadecimal digits of the checksum seeded
//                 by the nonce; a chunk list is one word of 16 digits a 512-byte chunk ("-" for
//                 an empty file); <edge> ("-" for none) sums, where X shrinks to a size inside
//                 a chunk, X's old bytes from its new end to the end of that chunk (the tail),
//                 and where X grows from a size inside a chunk, the work copy's bytes of that
//                 chunk up to X's old end (the head). A last line torn by a power cut (no line
//                 end, or its check wrong) is no line; a line whose write fails is cut off
//                 again, and where it cannot be, the step takes no further line.
//   Xt.work       the work copy: a private (0600) copy of X made as the step begins, on which
//                 the experiment's unit is put, so that the step writes every record there and
//                 never in X. The commit copies it back into X; it is never renamed over X.
//   Ft.before     the kept copy of an F that existed: a second name of it, else a copy.
//   <f>.kept-<n>  a version a repair could not put in place, kept under this name: the step's
//                 copy where the file holds a version it cannot prove (changed since), or the
//                 run's own version where X was changed during its step.
//   <f>.tmp-<n>   the names files are made under before they are put in place (tempname).
//
// The states (State in store/datastepstate.hpp), the same on disk and in the run:
//   NONE        (S0) no record.
//   BEGUN       (S1) begin(): the record stored; then the kept copies and the work copy made
//               and stored. X and every F as before.
//   ARMED       (S2) the end of begin(): the step writes the work copy; putfile() stores a PUT
//               line for each new F, then renames it over F; dropfile() one of no file, then
//               removes F.
//   COMMITTED   (S3) commit(): the work copy read (its chunks), the folders stored, X read and
//               proved to be as the step found it (its chunks), the room X grows into
//               reserved (a full disk stops the run here, put back), the COMMIT line stored; then
//               the copy-back: each run of chunks of the work copy that differ written into X
//               in place, X stored, cut to its new size and stored again.
//   then        (S4 -> S0) the work copy and the kept copies removed, the folders stored, the
//               record removed last.
//   Where X is not as the step found it at the commit (another program wrote it during the
//   step), nothing of the step is put in place: every F is put back, the run's versions of F
//   and X kept as <f>.kept-<n>, X left as that program left it, and the run stops (status 2).
//   Any other end of the run inside the step (a stop, a signal: the handler runs the repair,
//   which makes only async-signal-safe calls and allocates nothing) and the next run's
//   recovery take one routine, settle(): its files read, a plan made (plan(), which changes no
//   file), the plan applied; from S1 or S2 back to the state before (rollback), from S3 on to
//   the state after (roll forward). The run's own commit plans from what it knows (the sums of
//   begin, putfile and the COMMIT line) without reading its files again.
//
// The copy-back's window. Chunks are 512 bytes, a disk sector, and are written in place: a kill
// or a power cut between the COMMIT line and the end of the copy-back leaves X part new, each
// chunk its old or its new bytes (a write cut at any sector boundary, in any order of chunks,
// renumbered or not); past the old size a chunk of zeros, or a size not yet reached, is a
// chunk not yet written, and X's old last chunk holding its new bytes up to X's old size (the
// head: written, the size not yet grown) is a chunk written. Until the next run of either program rolls it forward, other programs
// reading X in that window (a few writes long) see it part new. A sector torn within itself,
// which disks are built not to do, is a chunk that is neither: X is then left as it is and the
// committed version kept as X.kept-<n>, the line saying so.
// X is proved as the step found it when the COMMIT line is made: what a program writes into X
// between that proof and the copy-back (a few calls) is overwritten where the step changes
// the same chunks.
//
// The invariants:
//   (I1) Nothing is changed before the record that can undo it is stored: the record before
//        the kept copies and the work copy, a PUT line before its F is renamed, the COMMIT
//        line before X is written.
//   (I2) A file under a name of the step's is whole or absent, or the record does not need it:
//        kept copies are made under a temporary name, stored, then put in place; the work copy
//        is stored before the COMMIT line names its chunks; the record only grows, line by
//        line, each told whole by its own check.
//   (I3) The COMMIT line is stored only once the work copy and every renamed F are stored and X
//        is proved as before, so a committed record proves the new state: X by the COMMIT
//        line's chunks, each F by its PUT line.
//   (I4) Every proof is by content: a file is taken as the step's own state (before, put, or
//        committed, chunk by chunk for X) only when its size and checksums are the record's. A
//        file number is never a proof, so a remount that renumbers files changes nothing.
//   (I5) A file that holds a version the record does not prove (changed after a kill by
//        another program, a user, or a run through another link) is never overwritten or
//        removed: it stays in place, and the step's copy that would have replaced it is kept
//        under <f>.kept-<n>, the line saying so. Every other outcome is old or new.
//   (I6) Another user's record is left to that user; a record that is not whole, or not this
//        system's, is left as it is: the run stops (status 2) with nothing changed.
//   (I7) The record goes last: while a kept copy or the work copy is there, so is the record.
//        A file that cannot be read or removed keeps the record, and says so as an I/O error.
//   (I8) A rename that cannot replace an existing name (shares without it) is done as a
//        removal then a rename: sound at every instant, as the record proves what each name
//        must hold (a missing F is put back from its copy). X is never renamed over.
//
// The repair table: plan(), from what is found (the record's state, X, W = the work copy, each
// F and its kept copy K); renames and the copy-back first, then removals, the record last:
//   record      file    found                           action
//   armed       F       as before                       K removed
//                       a PUT of this step's            K renamed back over it (or it removed
//                                                       when it did not exist before)
//                       gone, a change of it recorded   K renamed back to it
//                       and X as before
//                       anything else                   left as it is; K kept as F.kept-<n>
//               X       (never written by the step)     left as it is; W removed
//   committed   X       as before, W not the committed  the step put back, as armed
//                       as committed                    W removed
//                       as before or between, W whole   the copy-back, then W removed
//                       gone, W whole                   W renamed to its name
//                       anything else                   left as it is; W kept as X.kept-<n>
//               F       any                             left as it is; K removed, or kept as
//                                                       F.kept-<n> where X is not committed
//   the run's own, X changed during the step: as armed, but each F holding the run's PUT and
//                       W are kept as F.kept-<n> and X.kept-<n> instead of removed.
// A kept copy that no longer holds what it kept is kept as F.kept-<n>, never removed.
// An I/O error reading or changing a file stops the repair (status 2) with the record kept:
// the next run does it again. strays(): at the run's start, a kept copy or a work copy without
// a record is removed where it only repeats the file it stands for, else the run stops with 2.
// Limits: 256 reflection files a step; the record at most 8 MiB.
#include <string>
#include <string_view>
#include <vector>

namespace kvel {

// The suffixes of the step's files, after the name of the file each stands for.
constexpr std::string_view STEPRECORD = ".step";  // the record, after X's name
constexpr std::string_view WORKCOPY = ".work";    // the work copy, after Xt
constexpr std::string_view KEPTCOPY = ".before";  // a kept reflection file, after Ft
constexpr std::string_view KEPTASIDE = ".kept-";  // a copy kept aside by recovery, then a number

// The data step of the run on the experiment file open on IUEXP, from the making of the
// object to commit(): it may replace the reflection files FILES, and its writes to the
// experiment file go to the work copy. An end of the run before the commit puts the files
// back and says UNDONE (one line, a blank first) on the terminal. What cannot be kept before
// the step stops the run with nothing changed. A failure of the run after the commit says
// STORED first (one line, a blank first), where there is one.
class DataStep {
 public:
  DataStep(int iuexp, const std::vector<std::string>& files, std::string_view undone, std::string_view stored = "");
  DataStep(const DataStep&) = delete;
  DataStep& operator=(const DataStep&) = delete;
  void commit();

 private:
  int iuexp_;
  std::string stored_;
};

// Puts the new file TEMP, complete and stored, in the place of the file TARGET (where a
// reflection file leads): within the step its size and checksum are recorded first (a PUT
// line). 0 or the error number.
int putfile(const std::string& temp, const std::string& target);

// Removes the reflection file NAME: within the step a PUT line of no file is recorded first.
// 0 or the error number.
int dropfile(const std::string& name);

// The run start's repair of the experiment file EXPFILE that the run holds: settle() on a
// step a run left, strays() without one; each repair said in one line. The temporary files of
// earlier runs on it are removed.
void recoverexp(std::string_view expfile);

// The run start's refusals of a run that writes EXPFILE, before its first question: a folder
// where the step cannot make its files beside the file X leads to, or a reflection file of the
// experiment that this user cannot replace, stops the run (status 2) with nothing changed.
void stepready(std::string_view expfile);

}  // namespace kvel
