#pragma once
// The safety net of a run's data step: the step either finishes or leaves the experiment file
// and the reflection files it may replace exactly as they were before it, whatever ends it (a
// stop, an interrupt, a termination, a hang-up, a full disk, a kill, a power cut).
//
// It needs of a file system only what every one has: create, write, fsync, rename and unlink
// of ordinary files (runtime/fsys). A kept reflection file is a second name of it where the file
// system has hard links, else a copy. Nothing is proved by link counts, inode numbers or
// absolute paths: the record names every file relative to the experiment's folder (a
// reflection file that is a symbolic link by the link's own text, resolved again at recovery),
// and proves every file by its content, its size and a checksum from the run's random nonce.
//
// The files (X the experiment file NAME.EXP, F a reflection file or the file its link leads to):
//   X.step     the record: the run (user, nonce, process), X's size and checksum before the
//              step, and for each F whether it existed and its size and checksum; once
//              committed, the size and checksum of X and of each F after the step too.
//   X.step.log the log: a line for each record the step writes to X, its number and the
//              checksum of its bytes, each line with a check of its own.
//   F.before   the kept copy of an F that existed, beside the file it stands for.
//   X.before   the image: a copy of X as it was before the step.
//   *.tmp-<n>  the names these are made under before they are renamed into place.
// No mark is made for an F that did not exist (the record lists it), and no second name of X:
// nothing of the step outlives its record.
//
// The states on disk, in order:
//   S0  no record: no step, or one whose end was completed.
//   S1  record armed; the log, the kept copies, then the image, being made; X and every F as
//       before.
//   S2  armed: the log, every kept copy and the image in place; the step changes X and the
//       F, each record of X logged before it is written.
//   S3  committed: X and every F stored as new, the record rewritten with their new sums.
//   S4  the image, the log and the kept copies being removed; the record last, then S0.
//   A put-back goes from S1 or S2: each F back, X back, stored; the image and kept copies
//   removed; the record last, then S0.
//
// The invariants:
//   (I1) Nothing is changed before the record that can undo it is stored: the record before
//        the first kept copy, every kept copy before the image, the image before the step
//        changes X or any F.
//   (I2) A file under a name of the step's is whole or absent: each is written under a
//        temporary name, stored, then put in place (a second name is whole at once). The
//        log alone grows in place: each of its lines is told whole by its own check (I8).
//   (I3) The record is committed only once X and every F are stored as new, and it then
//        proves that new state by their sizes and checksums.
//   (I4) Every proof is by content and relative names: a file is the step's own when its size
//        and checksum are those of the record; X is taken as the file the step changed only
//        when it holds the content the record names, or is the very file the record was made
//        for (the same device and file number: the cheap proof where it holds), or is proved
//        by its records to be it (I8).
//   (I5) Recovery changes nothing before it has found every step of its repair sound and
//        possible. A kept copy or the image is removed only when the file it stands for
//        holds its bytes again (put back, or never changed) or is proved to be the committed
//        new state.
//   (I6) A file under one of these names that the record does not prove (another
//        experiment's, a user's copy, another user's) is never copied over anything and never
//        removed; another user's record is left to that user's next run.
//   (I7) The record goes last: while a kept copy or the image is there, so is the record.
//   (I8) Every record the step writes to X is logged before it is handed to the file. So
//        after an end inside the step, X is the file the step changed when the image is
//        proved and X is a whole number of records, no more than the image or the log names,
//        each the image's record of its number or one logged for it: what a put-back loses of
//        it is only what the step wrote. That proof needs no file numbers, which a remount
//        (FUSE exFAT) or a dropped cache renumbers. A torn or lost line makes it fail, never
//        pass.
//
// The recovery (the next run on X, holding its lock, before anything else):
//   record       what is found                                 action                     line
//   absent       no image                                      temporaries cleared        none
//   absent       an image                                      stop 2, nothing changed    "is not taken"
//   another user's                                             stop 2, nothing changed    names the user
//   not whole, or not this system's                            stop 2, nothing changed    "is not taken"
//   armed        X as before, or the image proved and X the    each F put back from its   "did not finish:
//                file changed (the same file number, or its    kept copy, X from the       ... put back" or
//                records the image's or logged: I8); each F    image; copies and log      "are as they were"
//                as before, or its kept copy proved            removed
//   armed        anything else                                 stop 2, nothing changed    every file named
//   committed    X and every F proved new                      copies and record removed  "had finished"
//   committed    anything else                                 stop 2, nothing changed    every file named
#include <string>
#include <string_view>
#include <vector>

namespace kvel {

// The data step of the run on the experiment file open on IUEXP, from the making of the
// object to commit(): it may replace the reflection files FILES and write the experiment
// file as it likes. An end of the run before the commit puts the files back and says UNDONE
// (one line, a blank first) on the terminal. What cannot be kept before the step stops the
// run with nothing changed; a commit that cannot be stored is a failure stop, and the files
// are put back.
class DataStep {
 public:
  DataStep(int iuexp, const std::vector<std::string>& files, std::string_view undone);
  DataStep(const DataStep&) = delete;
  DataStep& operator=(const DataStep&) = delete;
  void commit();

 private:
  int iuexp_;
};

// The run start's repair of an experiment file EXPFILE that the run holds, as the table above
// says; each repair is said in one line, and the temporary files of earlier runs on it are
// removed. What cannot be proved stops the run (status 2) with nothing changed, naming every
// file and what is known of it.
void recoverexp(std::string_view expfile);

}  // namespace kvel
