#include "runtime/ownfiles.hpp"

#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace kvel {
namespace {

// A slot is filled before it is marked used, and marked free before it is reused, so that a
// handler that interrupts either sees a whole name or none.
struct Slot {
  volatile std::sig_atomic_t used = 0;
  char name[PATH_MAX] = {};
};
Slot slots[OWNFILES];

constexpr int MAXSTEPS = 8;
EndStep steps[MAXSTEPS] = {};
volatile std::sig_atomic_t nsteps = 0;

bool same(const Slot& s, std::string_view name) {
  return s.used && std::strlen(s.name) == name.size() && name.compare(0, name.size(), s.name) == 0;
}

}  // namespace

void ownfile(std::string_view name) {
  if (name.empty() || name.size() >= PATH_MAX) return;
  for (Slot& s : slots)
    if (same(s, name)) return;
  for (Slot& s : slots)
    if (!s.used) {
      std::memcpy(s.name, name.data(), name.size());
      s.name[name.size()] = '\0';
      s.used = 1;
      return;
    }
}

void disown(std::string_view name) {
  for (Slot& s : slots)
    if (same(s, name)) s.used = 0;
}

void atrunend(EndStep step) {
  for (int i = 0; i < nsteps; ++i)
    if (steps[i] == step) return;
  if (nsteps < MAXSTEPS) {
    steps[nsteps] = step;
    nsteps = nsteps + 1;
  }
}

void runend(bool insignal) {
  for (int i = 0; i < nsteps; ++i) steps[i](insignal);
  for (Slot& s : slots)
    if (s.used) {
      ::unlink(s.name);
      s.used = 0;
    }
}

}  // namespace kvel
