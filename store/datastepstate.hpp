#pragma once
// The data step's state and its repair plan, private to store/datastep.cpp and its tests.
// Every name a plan may need is made, and every room reserved, before the step is armed, so
// that a plan and its application, in a signal handler too, allocate nothing.
#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvel::datastep {

// The experiment file is proved and copied back in chunks of this many bytes, a disk sector:
// a cut write leaves each chunk whole, old or new.
constexpr long long CHUNK = 512;
// The most reflection files a step may replace.
constexpr std::size_t MAXFILES = 256;

// The step's states, on disk and in the run that makes them (the header's S0-S3).
enum State : int { NONE = 0, BEGUN, ARMED, COMMITTED };

// The size and checksum of a file's bytes; a size of -1: no such file.
struct Sum {
  long long size = -1;
  std::uint64_t sum = 0;
  bool there() const { return size >= 0; }
  bool operator==(const Sum&) const = default;
};

// What is found under a name: absent, the bytes it sums, or no plain file (a link or another
// kind of file under the name).
struct Seen {
  Sum sum;
  bool other = false;
  bool present() const { return sum.there() || other; }
};

// What a committed step's repair finds the experiment file to hold, chunk by chunk.
enum class Holds {
  before,     // its bytes as the step found them
  committed,  // the committed bytes
  between,    // each chunk the one or the other, or not yet written: a copy-back cut short
  missing,    // no file
  other,      // any chunk that is neither: changed since
};

// A reflection file of the step: its name, its link's text ("" for a file that is no link),
// the file it stands for (where the link leads), its kept copy, and its bytes before the step,
// each new version put in place, and, once committed, after it.
struct Kept {
  std::string file;
  std::string link;
  std::string target;
  std::string mark;
  std::string aside;     // where its kept copy goes when it cannot go back (room made beforehand)
  std::string newaside;  // where the run's own new version goes when it is not put in place
  bool existed = false;
  bool mine = false;  // the kept copy is the step's: this run made it, or the record names it
  Sum old, now;
  std::vector<Sum> puts;
  Seen cur, kept;  // what is found of the file and of its kept copy
};

// The step in progress, or one a record names.
struct Step {
  std::string exp;     // the experiment file X
  std::string link;    // its link's text, "" for a file that is no link
  std::string target;  // the file it leads to, which the commit writes in place
  std::string work;    // the work copy
  std::string aside;   // where the work copy goes when it cannot be put in place
  std::string record;  // the record
  std::string dir;     // the experiment's folder
  std::vector<std::string> dirs;  // every folder the step changes, the experiment's first
  std::vector<Kept> kept;
  bool workmine = false;  // the work copy is the step's
  unsigned uid = 0;
  std::uint64_t nonce = 0;
  std::string runid;  // boot, process, time
  Sum expold, expnew;
  std::vector<std::uint64_t> oldchunks, newchunks;  // X's chunks before, and committed
  // Where X shrinks to a size inside a chunk: the checksum of the old bytes from the new end to
  // that chunk's old end, which stay until X is cut to its new size.
  bool tailed = false;
  std::uint64_t tailsum = 0;
  // Where X grows from a size inside a chunk: the checksum of that chunk's new bytes up to X's
  // old end. A power cut may leave them written with X's size not yet grown.
  bool headed = false;
  std::uint64_t headsum = 0;
  State state = NONE;
  int recordfd = -1;   // open for the appended lines while the run's step lasts
  bool spoiled = false;  // a line that failed could not be cut off the record: no more lines
  std::string undone;  // the line said when the run puts its own step back
  Seen cur, wseen;     // what is found of X and of the work copy
  Holds xholds = Holds::other;  // committed: what X holds
};

// One step of a repair.
enum class Act {
  aside,    // FROM renamed to the first free BASE.kept-<n>, made in ROOM: never over a file
  restore,  // the kept copy FROM renamed back over the reflection file TO
  unmake,   // the reflection file FROM, which the step made, removed
  forward,  // the work copy written into X in place, chunk by chunk (the copy-back)
  putin,    // the work copy renamed to X's missing name
  sync,     // the step's folders stored
  remove,   // the step's own file FROM removed (cleanup)
  record,   // the record removed and its folder stored (cleanup, last)
};
struct Action {
  Act act = Act::sync;
  const std::string* from = nullptr;
  const std::string* to = nullptr;
  const std::string* base = nullptr;
  std::string* room = nullptr;
  const std::string* said = nullptr;  // the file named when it fails
  bool cleanup = false;               // only a removal of the step's own files is left
};

// "; A<mid>B<tail>": a clause of the repair's line, rendered once the rooms hold their names.
struct Note {
  const std::string* a = nullptr;
  const char* mid = "";
  const std::string* b = nullptr;
  const char* tail = "";
};

// A repair: what settle() decides from what it found, then what applying it did.
struct Plan {
  std::array<Action, 4 * MAXFILES + 16> acts;
  int nacts = 0;
  std::array<Note, 3 * MAXFILES + 8> notes;
  int nnotes = 0;
  const std::string* back[MAXFILES];  // put back as before
  const std::string* made[MAXFILES];  // made by the step, removed
  int nback = 0, nmade = 0;
  bool forward = false;   // the work copy is put in place by this repair
  bool xchanged = false;  // X holds a version the record does not prove: it is left as it is
  bool backward = false;  // committed, but put back: its new version of X is gone
  // Applying it:
  int changes = 0;                      // the renames, removals and writes of files that hold the experiment
  const std::string* failed = nullptr;  // the file whose read or change failed
  bool reading = false;                 // the failure was a read: nothing is changed
  bool cleanup = false;                 // the failure came after every file was settled
};

// The repair of step S from its findings (S.cur, S.xholds, S.wseen, each K.cur and K.kept), as
// the header's table says; KEEPNEW (the run's own step, undone at its commit because X was
// changed during it) keeps the run's new versions aside instead of removing them. It changes
// no file: it fills P, consuming in S the findings of the files it moves.
void plan(Step& s, bool keepnew, Plan& p);

}  // namespace kvel::datastep
