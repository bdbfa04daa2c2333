#pragma once
// Default records of the powder histograms and their histogram-phase pairs.
#include <array>
#include <string>
#include <string_view>

#include "editors/exprecord.hpp"
#include "store/keys.hpp"

namespace kvel {

// The end of the line that refuses the default records on a file without room for them.
extern const std::string_view PROFLEFT;

// The records profset writes when the phase flags are NPHAS, planned from the file's
// histogram records and not written. Where a histogram's profile records are missing, the
// plan ends there, MISSING naming the key of the record store's stop that follows the writing
// of what was planned before it.
struct ProfPlan {
  PlannedRecords recs;
  std::string missing;
};
ProfPlan profplan(int unit, const std::array<int, MAXPHS>& nphas);
// The record store's stop for a plan that ended at a missing profile record; else nothing.
void profmissing(int unit, const ProfPlan& p);

// Adds the missing default records of every powder histogram and every pair of a phase in
// use with a powder histogram, rewrites each powder histogram's ICONR copy of " ICONS", and,
// when a phase is magnetic, the "MNREF " record of every neutron histogram. A missing profile
// record of a histogram stops the run with the record store's message, the records of the
// pairs before it written. Where the file cannot take the records added, nothing is written
// and a line says so; false then.
bool profset(int unit);

}  // namespace kvel
