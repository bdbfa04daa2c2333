#pragma once
// The before-images of a run's data step: the step either finishes or leaves the experiment
// file and the reflection files it may replace exactly as they were before it, whatever ends
// it (a stop, an interrupt, a termination, a hang-up, a full disk, a kill, a power cut).
//
// At the start of the step the experiment file NAME.EXP is copied to NAME.EXP.before, and
// each reflection file F the step may replace is kept as a hard link F.before (or, when there
// is none, the empty mark F.absent); every one is made exclusively and stored on its device
// before the step changes anything. The removal of NAME.EXP.before, after the experiment file
// and its folder are stored, is the step's commit. Any other end of the run puts the files
// back; where the process could not (a kill, a power cut), the next run on the experiment
// does it before anything else, or, when the commit was passed, removes what was kept.
#include <string>
#include <string_view>
#include <vector>

namespace kvel {

// The data step of the run on the experiment file open on IUEXP, from the making of the
// object to commit(): it may replace or remove the reflection files FILES and write the
// experiment file as it likes. An end of the run before the commit puts the files back and
// says UNDONE (one line, a blank first) on the terminal. What cannot be kept before the step
// stops the run with nothing changed; a commit that cannot be stored is a failure stop, and
// the files are put back.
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
// committed are removed; each is said in one line. Nothing to repair says nothing.
void recoverexp(std::string_view expfile);

}  // namespace kvel
