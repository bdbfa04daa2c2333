#pragma once
// The safety net of a run's data step: the step either finishes or leaves the experiment file
// and the reflection files it may replace as they were before it, whatever ends it (a stop,
// an interrupt, a termination, a hang-up, a full disk, an I/O error, a kill, a power cut), on
// every file system, and it never overwrites or removes a version of a file it cannot prove.
//
// It needs of a file system only plain files: create, write, fsync, rename and unlink; hard
// links are used where they work. Nothing is proved by file numbers, link counts or absolute
// paths: the record names every file relative to the experiment's folder (a file that is a
// symbolic link by the link's own text, resolved again at recovery), and every file is proved
// by its content: its size and a checksum seeded by the run's random nonce.
//
// The files (X the experiment file NAME.EXP, Xt the file it leads to, F a reflection file, Ft
// the file it leads to):
//   X.step        the record: made whole once, then only appended to. Its head: the run (user,
//                 nonce, process), X's size and checksum before the step, and each F: whether
//                 it existed, its size and checksum. Then a PUT line for each new F before it
//                 is renamed into place, and the COMMIT line (the work copy's size and
//                 checksum) before the work copy is renamed over Xt. Each line has a check of
//                 its own; a last line torn by a power cut is no line (its action never began).
//   Xt.work       the work copy: a copy of X made as the step begins, on which the experiment's
//                 unit is put, so that the step writes every record there and never in X.
//   Ft.before     the kept copy of an F that existed: a second name of it, else a copy.
//   <f>.kept-<n>  a copy of the step's that recovery could not put in place, because the file
//                 there holds a version it cannot prove (changed since): kept under this name.
//   <f>.tmp-<n>   the names files are made under before they are put in place (tempname).
//
// The states on disk, and the function that makes each transition:
//   S0  no record.
//   S1  begin(): the record stored; then the kept copies and the work copy made and stored.
//       X and every F as before.
//   S2  armed (the end of begin()): the step writes the work copy; putfile() stores a PUT line
//       for each new F, then renames it over F.
//   S3  commit(): the work copy and the folders stored, the COMMIT line stored, then the work
//       copy renamed over Xt: X changes all at once.
//   S4  finish (the end of commit() and of settle()): the kept copies removed, the folders
//       stored, the record removed last: S0.
//   Any other end of the run, and the next run's recovery, take one routine, settle(): from S1
//   or S2 back to the state before (rollback), from S3 on to the state after (roll forward).
//
// The invariants:
//   (I1) Nothing is changed before the record that can undo it is stored: the record before
//        the kept copies and the work copy, a PUT line before its F is renamed, the COMMIT
//        line before X is.
//   (I2) A file under a name of the step's is whole or absent, or the record does not need it:
//        kept copies are made under a temporary name, stored, then put in place; the work copy
//        is stored before the COMMIT line names its checksum; the record only grows, line by
//        line, each told whole by its own check.
//   (I3) The COMMIT line is stored only once the work copy and every renamed F are stored, so
//        a committed record proves the new state: X by the COMMIT line, each F by its PUT line.
//   (I4) Every proof is by content: a file is taken as the step's own state (before, put, or
//        committed) only when its size and checksum are the record's. A file number is never
//        a proof, so a remount that renumbers files (FAT, exFAT, FUSE) changes nothing.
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
//        must hold (a missing F or X is put back from its copy).
//
// settle(), from what it finds (the record's user, X, W = the work copy, each F and its kept
// copy K), under the run's lock; renames first, then removals, the record last:
//   record      file    found                           action
//   armed       F       as before                       K removed
//                       a PUT of this step's            K renamed back over it (or it removed
//                                                       when it did not exist before)
//                       gone, a change of it recorded   K renamed back to it
//                       and X as before
//                       anything else                   left as it is; K kept as F.kept-<n>
//               X       (never written by the step)     left as it is; W removed
//   committed   X       as before, W gone or other      the step put back, as armed
//                       as committed                    W removed where it is a second copy
//                       as before, or gone              W renamed over it
//                       anything else                   left as it is; W kept as X.kept-<n>
//               F       any                             left as it is; K removed, or kept as
//                                                       F.kept-<n> where X is not as committed
// A kept copy that no longer holds what it kept is kept as F.kept-<n>, never removed.
// An I/O error reading or changing a file stops the repair (status 2) with the record kept:
// the next run does it again. strays(): at the run's start, a kept copy or a work copy without
// a record is removed where it only repeats the file it stands for, else the run stops with 2.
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
// the step stops the run with nothing changed.
class DataStep {
 public:
  DataStep(int iuexp, const std::vector<std::string>& files, std::string_view undone);
  DataStep(const DataStep&) = delete;
  DataStep& operator=(const DataStep&) = delete;
  void commit();

 private:
  int iuexp_;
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

}  // namespace kvel
