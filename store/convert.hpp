#pragma once
// Experiment file version conversion, compaction and reformatting.
#include <string>
#include <string_view>

namespace kvel {

// Converts the experiment file on UNIT from version JVERSN up to the current version.
void update(int unit, int jversn);
// Compacts the experiment file on IUEXP into a fresh copy with a numbered backup, and leaves
// the copy open (mode "SHARED") on IUEXP.
void copyexp(int& iuexp, std::string_view status);
// Rebuilds an experiment file of 80-byte records or text lines into the 82-byte form;
// IFLAG 0 = done, nonzero = failed.
void copyda(std::string_view expnam, int lexpnm, int& iflag);

}  // namespace kvel
