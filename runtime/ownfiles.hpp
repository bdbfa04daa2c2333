#pragma once
// The files a run made for itself (temporary files, scratch files) and the steps every end of
// the run takes: a stop, the end of the program and a signal that ends the run. A signal
// handler runs them, so the end steps make only async-signal-safe calls and the registry
// keeps its names in fixed storage filled before they are needed.
#include <string_view>

namespace kvel {

// NAME is a file of this run's own: every end of the run removes it, unless it is disowned
// first. At most OWNFILES names are held at once; a name beyond that is not held.
constexpr int OWNFILES = 64;
void ownfile(std::string_view name);
// NAME is no longer the run's to remove (it took the place of another file, or is gone).
void disown(std::string_view name);

// STEP is taken at every end of the run, before the run's own files are removed; INSIGNAL
// tells it that a signal handler calls it (it may then make async-signal-safe calls only).
using EndStep = void (*)(bool insignal);
void atrunend(EndStep step);

// Takes the end steps, in the order they were added, and removes the run's own files (which
// are then no longer held). A step that has nothing left to do does nothing.
void runend(bool insignal);

}  // namespace kvel
