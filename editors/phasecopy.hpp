#pragma once
// The copy of a phase from another experiment file into the experiment being edited (the
// phase editor's command R).
#include <array>

#include "store/keys.hpp"

namespace kvel {

// Asks for another experiment file, lists its title and phases, and copies the phase the user
// chooses into the lowest free phase slot of the experiment on UNIT: every record of the
// phase under the new phase digit (the cell's refinement flag and a few atom and extinction
// columns blanked), the atom types of its atoms registered, the phase flag taken over, the
// powder defaults brought up to date and the phase added to every histogram's " NPHAS" list.
// NPHAS, MPHAS and IPHAS are the phase editor's flags, count of phases in use and current
// phase (the new phase afterwards); NHST the number of histograms. The other file is loaded
// as the record store's second file and released before the return.
void phascopy(int unit, std::array<int, MAXPHS>& nphas, int& mphas, int& iphas, int nhst);

}  // namespace kvel
