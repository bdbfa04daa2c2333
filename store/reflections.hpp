#pragma once
// Binary reflection files <NAME>.S<hh> (36 words a record, or the histogram's REFLEN) and
// <NAME>.M<hh> (22 words, merged data): one record per reflection, record number = reflection
// number within the histogram; little-endian four-byte words.
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvel {

// One four-byte word of a reflection record, a REAL or an INTEGER, kept as its raw bits so
// that either kind passes through unchanged.
struct RefWord {
  std::uint32_t bits = 0;
  constexpr RefWord() = default;
  constexpr RefWord(float r) : bits(std::bit_cast<std::uint32_t>(r)) {}
  constexpr RefWord(int i) : bits(static_cast<std::uint32_t>(i)) {}
  constexpr float real() const { return std::bit_cast<float>(bits); }
  constexpr int integer() const { return static_cast<int>(bits); }
};

// The words of the longest record this system writes.
constexpr int REFWORDS = 36;

// One reflection record by word number: rec[n] is word n (1-36, as the layout counts them).
// Every word starts as 0, which is both the REAL 0.0 and the INTEGER 0.
struct RefRecord {
  std::array<RefWord, REFWORDS> words{};
  constexpr RefWord& operator[](int n) { return words[n - 1]; }
  constexpr const RefWord& operator[](int n) const { return words[n - 1]; }
};

// Word numbers of the reflection record. Words 1-3 and 6-36 are REALs, words 4 and 5
// INTEGERs; the meanings of words 4-36 are the writer's. Those named below are the ones
// DIFCON fills; HKLPACK fills every word from its field of the same number.
namespace refword {
inline constexpr int H = 1;  // h, k, l
inline constexpr int K = 2;
inline constexpr int L = 3;
inline constexpr int INT4 = 4;        // the two INTEGER words
inline constexpr int INT5 = 5;
inline constexpr int PSI = 6;         // psi angle of the measurement
inline constexpr int LAMBDA = 8;      // wavelength
inline constexpr int INTENSITY = 21;  // intensity (DIFCON: corrected for decay)
inline constexpr int TIME = 23;       // exposure time
inline constexpr int SIGMA = 24;      // standard deviation of the intensity
// The four trailing groups of three words; a 32-word file keeps the first word of the last
// two groups as its words 31 and 32.
inline constexpr int T25 = 25;
inline constexpr int T28 = 28;
inline constexpr int T31 = 31;
inline constexpr int T34 = 34;
}  // namespace refword

constexpr int MAXREFWORDS = 41;

// The reflection file in use.
struct REFS_FILE_OPENBlock {
  int IHSTOP = 0;                             // histogram whose file is open; 0 = none
  int IUREFS = 0;                             // its unit
  int NWORDS = 0;                             // its words per record (22, 32 or 36)
  std::array<RefWord, MAXREFWORDS> REFBUF{};  // the record being assembled
};
extern REFS_FILE_OPENBlock REFS_FILE_OPEN;

// Writes reflection iref (histogram x 100000 + record number): the words of rec selected by
// the 26-bit mask are replaced (bit 0 words 1-3; bits 1-21 words 4-24; bit 22 words 25-27;
// bit 23 words 28-30; bits 24 and 25 words 31-33 and 34-36, or, in a 32-word file, words 31
// and 32 from rec's words 31 and 34), the others keep the previous record's values. Opens
// the histogram's file when it is not the one open (create 1 replaces an old file, 0 opens
// the existing one; KIND as for opnrefs). Returns the I/O status of the write, 0 = written.
int wrtrefs(int iuexp, int iref, int mask, const RefRecord& rec, int create, char kind = 0);

// Opens the reflection file of histogram ihst of the experiment on iuexp on the first free
// unit from iunit (returned); nwords = words per record. new_ 0 opens the existing file (and
// writes "HST <hh>REFLEN" when it lacked it). new_ not 0 begins a replacement: the new file is
// written under a temporary name beside the old one (tempname), which stays as it is until
// endrefs puts the new one in its place. NEWKIND ('S' or 'M') is the kind of the file a
// replacement begins whatever the histogram's " NREFM" record says, for a caller that removes
// that record only once the new file is in place; 0 follows the record.
void opnrefs(int iuexp, int new_, int& iunit, int ihst, int& nwords, char newkind = 0);

// Finishes the reflection file being replaced: writes it out and closes it, every status
// checked, renames it over the old file, and then writes its "HST <hh>REFLEN" record. Returns
// 0, or the status of the step that failed; the new file is then removed and the old one
// stays as it was. Nothing to finish returns 0. The caller writes its count record after.
int endrefs(int iuexp);
// Gives up the reflection file being replaced: the new file is removed, the old one stays.
void droprefs();
// The name of the reflection file open, or of the last one opened.
std::string refsfile();
// The name of histogram ihst's reflection file as its records name it: <NAME>.M<hh> with a
// " NREFM" record, else <NAME>.S<hh>.
std::string refsname(int iuexp, int ihst);
// Back to the state at the start of a run (for the tests): no replacement in progress, no
// file opened yet.
void refsinit();

// Packs h, k, l (indices -255..255) into one integer, (h*512 + k)*512 + l.
constexpr int pack(int h, int k, int l) { return (h * 512 + k) * 512 + l; }
// Splits a packed hkl ((h*512 + k)*512 + l, indices -255..255) into h, k, l.
void unpack(int ipack, std::array<int, 3>& ihkl);

// The value of eight hexadecimal digits read as (Z8); blanks count as nothing.
int hextoint(std::string_view text);

}  // namespace kvel
