#pragma once
// What the phase, lattice, composition and profile editors share when they read a record of
// the experiment file, and the room check of the editors that write a set of records back.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvel {

// Stops the run: the text of the record KEY does not read by its layout, and the run cannot
// go on safely. The message names the key and the text as read.
[[noreturn]] void badrecord(std::string_view key, std::string_view text);

// Whether the file held on UNIT can take the records of KEYS (12 characters each) that it does
// not hold yet: a record it holds is rewritten in place, a new one takes a place of its own.
// Where it cannot, says so in one line naming the file and ending in WHAT (what is left as it
// was); the caller then changes nothing.
bool roomfor(int unit, std::span<const std::string> keys, std::string_view what);

// Records planned but not written yet, each key (12 characters) once with its last text, in
// the order first planned.
using PlannedRecords = std::vector<std::pair<std::string, std::string>>;

// Plans record KEY with TEXT in PLAN: a key planned already takes the new text in its place.
void plan(PlannedRecords& plan, std::string_view key, std::string_view text);

// Reads record KEY as planned in PLAN (when there is one), else as held in the file on UNIT:
// 0, or the read's status when neither has it.
int readplanned(int unit, const PlannedRecords* plan, std::string_view key, std::string& text);

// The keys of PLAN, for roomfor.
std::vector<std::string> plannedkeys(const PlannedRecords& plan);

// Writes the records of PLAN in order.
void writeplanned(int unit, const PlannedRecords& plan);

}  // namespace kvel
