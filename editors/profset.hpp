#pragma once
// Default records of the powder histograms and their histogram-phase pairs.

namespace kvel {

// Adds the missing default records of every powder histogram and every pair of a phase in
// use with a powder histogram, rewrites each powder histogram's ICONR copy of " ICONS", and,
// when a phase is magnetic, the "MNREF " record of every neutron histogram. A missing profile
// record of a histogram stops the run with the record store's message.
void profset(int unit);

}  // namespace kvel
