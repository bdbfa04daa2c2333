#pragma once
// The before-images of a run's data step: the step either finishes or leaves the experiment
// file and the reflection files it may replace exactly as they were before it, whatever ends
// it (a stop, an interrupt, a termination, a hang-up, a full disk, a kill, a power cut).
//
// Before the step changes anything, the run makes a second name NAME.EXP.held of the
// experiment file (which ties what follows to this very file wherever the folder is; its
// device and inode where no second name can be made) and writes its record NAME.EXP.step
// (the experiment file's size and checksum, the run's user, boot and process, and every file
// it keeps), each stored on its device; then each reflection file F the step may replace is kept
// as a hard link beside the file it leads to (F.before, or for a link the target's name +
// ".before"), or marked as absent (F.absent, which holds the run's identity); then the
// experiment file is copied to NAME.EXP.before. The commit rewrites the record as committed
// after the experiment file and the folders are stored; the kept files and the record are
// then removed. Any other end of the run puts the files back; where the process could not (a
// kill, a power cut), the next run on the experiment does it before anything else, or, past
// the commit, removes what was kept. A file under one of these names that the record does
// not prove to be this run's own (another experiment's, a user's copy, another user's, a
// link) is never copied over anything and never removed.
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

// The run start's repair of an experiment file EXPFILE that the run holds: the files of a
// step that an ended run left unfinished are put back, the kept files of a step that was
// committed are removed, and the temporary files of earlier runs on it are removed; each
// repair is said in one line. A before-image or record that is not provably this
// experiment's own stops the run (status 2) with nothing changed, naming it and why.
void recoverexp(std::string_view expfile);

}  // namespace kvel
