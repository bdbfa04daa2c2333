#pragma once
// The keyed record store of experiment and instrument parameter files: 82-byte records
// (12-character key, 68-character text, CR, LF) in a direct-access file; only the keys are
// held in memory, every read goes to the file and every write or delete reaches it at once.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "runtime/units.hpp"

namespace kvel {

constexpr int MAXISAMREC = 30000;
constexpr int ISAMRECL = 82;  // bytes of a record

// Open arguments of a keyed record file FILE: direct access, formatted, ISAMRECL-byte records.
OpenArgs keyedfile(std::string_view file, std::string_view status);

// 0 = found (TEXT filled), 1 = missing (TEXT blank). A KEY shorter than 12 characters finds
// the first key in key order beginning with it; an all-blank 12-character KEY reads the next
// record and returns its key in KEY; the 6-character TEXT "DELETE" deletes the record found.
int readexp(int unit, std::string& key, std::string& text);
int readexp(int unit, std::string_view key, std::string& text);
int readexp(int unit, std::string_view key, std::string&& text);
// Writes or replaces the record KEY (taken as 12 characters); trailing blanks and NULs of
// TEXT are dropped; more than 68 characters left stops the run.
void writexp(int unit, std::string_view key, std::string_view text);
// Frees the store slot of UNIT and closes the unit ("KEEP" or "DELETE"); a unit the store
// does not hold is left alone.
void closeisam(int unit, std::string_view status);
[[noreturn]] void isamerr(int unit, std::string_view key, int status);

// A watcher of the records written to one unit's file: called with the record's number and
// its ISAMRECL bytes just before they are handed to the file.
using RecordWatch = void (*)(int unit, int rec, const char* bytes82);
// Has WATCH see every record written to UNIT from now on (one unit at a time); nullptr stops
// it. The watcher may be stopped from a signal handler.
void watchrecords(int unit, RecordWatch watch);

bool checkisam(int unit);
// The number of records of the file held on UNIT, deleted ones included (0 when not held).
int isamnrec(int unit);
void startisam(int unit);
int readisam(int unit, std::string& key, std::string& text);
void writisam(int unit, std::string_view key, std::string_view text);
void deleisam(int unit, std::string_view key);
// IDX(1..N) (0-based idx[0..n-1] holding 1-based positions) so that the strings ascend.
void sortstr(std::span<const std::string> str, std::span<int> idx, int n);
// The same over keys of 12 characters held in place.
void sortstr(std::span<const std::array<char, 12>> str, std::span<int> idx, int n);

}  // namespace kvel
