#pragma once
// Instrument parameter sets: the instrument parameter files (keyed records of the
// experiment-file form) copied into the experiment as numbered sets of "INST<ii>" records.
#include <string>
#include <string_view>

namespace kvel {

// Highest set number: the set number is written I2 in the keys.
constexpr int MAXINST = 99;

// Lists the sets of the experiment on UNIT and returns in INST the set to use (1 to 99).
// MODE "LOCATE  " offers the last set; "REPLACE " asks which set to replace. A new or
// replaced set is copied from an instrument parameter file asked for with opninst; the file
// is released from the record store once its set is copied. NHST is the number of histograms
// whose "HST <hh>  INST" records give the count of sets when "INST  NINSTS" is missing.
void kvginst(int unit, int nhst, std::string_view mode, int& inst);

// Asks for (or confirms) an instrument parameter file and opens it on the first free unit
// from UNIT, which is returned. NEWOK = 0: the file must exist; otherwise a missing file is
// created (direct access, 82-byte records). The third argument is not used. NAME in: the
// current name (blank for none); out: the name opened (cut or padded to its length). WHAT
// names the kind of file in the prompt ("Single Crystal"). "QUIT" stops the run.
void opninst(int& unit, int newok, int unused, std::string& name, std::string_view what);

// Opens NAME on the first free unit from UNIT as a direct-access file of 82-byte records; a
// file of 80-byte records or of text lines is first converted into a scratch copy, which is
// opened instead. IERR 0 = opened, else the status of the failed open.
void opnda(int& unit, std::string_view name, int& ierr);

// The two other record forms of keyed files (instrument parameter files and experiment files
// to be reformatted), shared by opnda and copyda.
// True when the first 82-byte record of FILE ends in CR LF: tells 82-byte records from 80-byte
// ones in a file whose size is a multiple of both.
bool crlfrecords(std::string_view file);
// Copies every record of SRC (80-byte binary records when BINARY, else text lines, a trailing
// CR dropped, cut or padded to 80 characters) into record n of the 82-byte direct-access unit
// DST, followed by CR LF. Returns 0, or the status of the first failed write with its record
// number in REC.
int copyrecs82(int src, bool binary, int dst, int& rec);

}  // namespace kvel
