#pragma once
// Experiment file version conversion, compaction and reformatting.
#include <string>
#include <string_view>

namespace kvel {

// Converts the experiment file on UNIT from version JVERSN (0 to 5) up to the current version,
// one version step after the other, and prints "The EXP file was converted to version" with
// the version reached (I2). The steps run through the record store on a work copy, a file
// of the run's own beside the file (its name + ".tmp-" + the process id) made no wider open
// than the file and given its owner, which gets the new "     VERSION" record and then
// replaces the file; the file is reopened on UNIT (mode "SHARED"). A stop in any step deletes
// the work copy and leaves the file byte for byte as it was; another user's file is left to
// its owner to convert. A version outside 0-5 runs no step.
void update(int unit, int jversn);
// Compacts the experiment file on IUEXP into a fresh copy (live records from "      DESCR "
// on, in key order; the old version record kept), a file of the run's own beside it, and
// leaves the copy open (mode "SHARED") in its place, on the unit returned in IUEXP. STATUS
// "KEEP" keeps the old file as the next numbered backup <NAME>.O<xx>, a second name of it (or
// a copy) made before the copy is renamed over it, so that the experiment file is there at
// every instant; "DELETE" drops it. Every failure stops the run with the experiment file in
// place.
void copyexp(int& iuexp, std::string_view status);
// Rebuilds the closed experiment file EXPNAM(1:LEXPNM) + ".EXP" of 80-byte records or text
// lines into the 82-byte form, keeping the old file as EXPNAM(1:LEXPNM) + ".CRP";
// IFLAG 0 = done, nonzero = failed (the status of the failed rename, inquiry or open).
void copyda(std::string_view expnam, int lexpnm, int& iflag);

}  // namespace kvel
