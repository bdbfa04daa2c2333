#pragma once
// The phase editor of an experiment file: its menu, the choice of the phase a command works
// on, the deletion of a phase and the space-group entry of a phase.
#include <array>
#include <string_view>

#include "store/keys.hpp"

namespace kvel {

// The interactive phase editor. UNIT is the experiment file's unit in the record store,
// LISTUNIT the unit on which space groups are listed and symbol errors reported. Every
// change is written to the experiment file at once; returns after the command X.
void edtphas(int unit, int listunit);

// Sets IPHAS to the phase the next command works on: the only phase in use, or (IPHAS 0)
// the lowest one, or else the phase the user names (asked again until it is in use).
void newphas(const std::array<int, MAXPHS>& nphas, int& iphas);

// Asks for a phase number and deletes that phase (its "CRS<p>" and "HAP<p>" records and its
// entry in every histogram's " NPHAS" list) unless it still has atoms. On deletion MPHAS is
// lowered by 1 and the phase's flag set to 0; " EXPR NPHAS " is left to the caller.
void phasdel(int unit, int& mphas, std::array<int, MAXPHS>& nphas);
// Back to the state at the start of a run (for the tests): no phase deleted yet, so that the
// deletion's default phase number is 0.
void phasdelinit();

// Space-group entry of the phase whose key prefix ("CRS" + digit + blanks) is KEYPRFX: shows
// the stored symbol, asks for a new one ("/" keeps it), interprets it until it is accepted,
// stores it in "SG SYM" and leaves the group in SPGCOMI and SPGCHRI.
void spsgsym(int unit, int listunit, std::string_view keyprfx);

}  // namespace kvel
