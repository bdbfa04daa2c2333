#pragma once
// The unit-cell composition editor of a phase (atom types and their numbers in the cell, with
// the formula weight, F(000), density and absorption computed from them), and the
// experiment-wide table of registered atom types (" EXPR  NATYP", " EXPR ATYP" + slot).
#include <array>
#include <string>
#include <string_view>

#include "editors/exprecord.hpp"
#include "store/keys.hpp"

namespace kvel {

// At most 36 atom types in one composition, and 36 registered in the experiment.
constexpr int MAXATYP = 36;

// The composition menu of phase IPHAS (1-9) on the experiment file of UNIT; lists the
// composition first and returns on X. NPHAS, the phase flags, is taken for the form-factor
// menu's sake, which needs only the unit.
void edtcomp(int unit, int iphas, const std::array<int, MAXPHS>& nphas);

// Brings the records of phase IPHAS's composition that depend on its cell ("DENSTY" and
// " ABSCO") up to date with the phase's cell records, computed as the composition listing
// computes them; for a program that has just written a new cell. False, and nothing written,
// when the phase has no composition.
bool updcomp(int unit, int iphas);

// Registers atom TYPE (8 characters) in the experiment, or finds it, and adds NCHG to its atom
// count. A new type gets its scattering data from the atomic data file, or, for a special type
// (Q and one more character), a flat two-point form-factor table. TYPE out is the name as
// registered: "D_"/"T_" names reduced to D and T, special names cut to two characters, or the
// replacement the user typed when the table is full or the type has no data.
void typins(int unit, std::string& type, int nchg);

// What typins does, with its records planned in PLAN instead of written: the type is looked
// up in PLAN before the file, so that several registrations planned in turn build on each
// other. The caller writes PLAN once it knows the file can hold it.
void typplan(int unit, std::string& type, int nchg, PlannedRecords& plan);

// The name under which TYPE is registered when it has data: deuterium and tritium without
// their isotope suffix ("D_2" as "D"), a special type by its first two characters.
void regname(std::string& type);

// Removes TYPE's slot when its atom count is below 1, and lowers " EXPR  NATYP". Where the
// type count record is missing it would be added: when the file has no room for it nothing
// is changed.
void typdel(int unit, std::string_view type);

}  // namespace kvel
