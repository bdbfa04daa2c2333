#pragma once
// The files a run made for itself (temporary files, scratch files) and the steps every end of
// the run takes: a stop, the end of the program and a signal that ends the run. A signal
// handler runs them, so the end steps make only async-signal-safe calls and the registry
// keeps its names in fixed storage filled before they are needed.
#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvel {

// NAME is a file of this run's own: every end of the run removes it, unless it is disowned
// first. At most OWNFILES names are held at once; a name beyond that is not held. A file is
// made and registered with the signals held (SignalsHeld), so that no end of the run falls
// between the two.
constexpr int OWNFILES = 64;
void ownfile(std::string_view name);
// NAME is no longer the run's to remove (it took the place of another file, or is gone).
void disown(std::string_view name);
// Removes the run's own files now (async-signal-safe); they are then no longer held.
void removeown();

// STEP is taken at every end of the run, before the run's own files are removed; INSIGNAL
// tells it that a signal handler calls it (it may then make async-signal-safe calls only).
using EndStep = void (*)(bool insignal);
void atrunend(EndStep step);

// Takes the end steps, in the order they were added, and removes the run's own files (which
// are then no longer held). A step that has nothing left to do does nothing.
void runend(bool insignal);

// The signals that end a run (an interrupt, a termination, a hang-up) are held back while an
// object of this class lives, and taken when it ends.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Makes the new file NAME, never through an existing file or link (O_EXCL, no link followed),
// with MODE from its creation, so that no other process can open it under wider permissions
// first, and registers it as the run's own (ownfile) with the ending signals held, so that
// every end of the run removes it until it is disowned. The descriptor, open for writing, or
// minus the error number (-EEXIST for a name in the way).
int makenew(const std::string& name, mode_t mode);

// Makes the new file NAME as makenew does, open for reading as well as writing (a file of
// records that its maker reads back).
int makenewrw(const std::string& name, mode_t mode);

// Puts the file TEMP in place as NAME, which must not exist: a file or link of that name is
// never replaced. A rename that does not replace where the file system has one; else a
// second name, then the first removed; where there are no second names either, a rename
// once NAME is seen absent, which is sound under the run's lock (only the run holding it
// makes NAME). TEMP is gone afterwards (removed on a failure) and disowned. 0 or the error
// number (EEXIST: a name in the way). The caller stores the folder. Never over a name: safe
// everywhere, its last fallback under the run's lock.
int putnew(const std::string& temp, const std::string& name);

// Keeps the file FROM, of the size and checksum (from SEED) WANTSIZE and WANTSUM, under the new
// name NAME: a second name where the file system has them, else a copy of mode MODE, checked
// against them, made under a temporary name of the run's own, stored and put in place
// (putnew); never over a file of that name. WAY gets the name that was in the way. 0 or the
// error number (EEXIST: a name in the way; EIO: the copy is not of the bytes wanted).
int keepfile(const std::string& from, const std::string& name, mode_t mode, std::uint64_t seed, long long wantsize,
             std::uint64_t wantsum, std::string& way);

// The leftovers NAME.tmp-<number> that earlier runs left: regular files of this user (for
// root, also of NAME's owner, whom root's work copies are given) with one name, or a second
// name that holds NAME's own bytes (a rename cut short between its link and its unlink). LEFTOVERS removes every one whatever its number, for a NAME that only the run holding
// its experiment file's lock writes (no other run can be writing it). GONE removes only those
// of runs that are certainly gone: the number is this process's own (it has not made its file
// yet), no process has it, or the file is older than the system's last start.
void removeleftovers(std::string_view name);
void removegone(std::string_view name);

}  // namespace kvel
