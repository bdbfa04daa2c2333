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
using RefWord3 = std::array<RefWord, 3>;

constexpr int MAXREFWORDS = 41;

// The reflection file in use.
struct REFS_FILE_OPENBlock {
  int IHSTOP = 0;                             // histogram whose file is open; 0 = none
  int IUREFS = 0;                             // its unit
  int NWORDS = 0;                             // its words per record (22, 32 or 36)
  std::array<RefWord, MAXREFWORDS> REFBUF{};  // the record being assembled
};
extern REFS_FILE_OPENBlock REFS_FILE_OPEN;

// Writes reflection IREF (histogram x 100000 + record number): the words selected by the
// 26-bit MASK are replaced (bit 0 words 1-3; bits 1-21 words 4-24; bit 22 words 25-27; bit
// 23 words 28-30; bits 24 and 25 words 31-33 and 34-36, or words 31 and 32 of a 32-word
// file), the others keep the previous record's values. Opens the histogram's file when it is
// not the one open (CREATE 1 replaces an old file, 0 opens the existing one). Returns the
// I/O status of the write, 0 = written.
int wrtrefs(int iuexp, int iref, int mask, const RefWord3& hkl, RefWord w4, RefWord w5, RefWord w6, RefWord w7,
            RefWord w8, RefWord w9, RefWord w10, RefWord w11, RefWord w12, RefWord w13, RefWord w14, RefWord w15,
            RefWord w16, RefWord w17, RefWord w18, RefWord w19, RefWord w20, RefWord w21, RefWord w22,
            RefWord w23, RefWord w24, const RefWord3& t25, const RefWord3& t28, const RefWord3& t31,
            const RefWord3& t34, int create);

// Opens the reflection file of histogram IHST of the experiment on IUEXP on the first free
// unit from IUNIT (returned); NWORDS = words per record. NEW 0 opens the existing file (and
// writes "HST <hh>REFLEN" when it lacked it). NEW not 0 begins a replacement: the new file is
// written under a temporary name beside the old one (tempname), which stays as it is until
// endrefs puts the new one in its place.
void opnrefs(int iuexp, int new_, int& iunit, int ihst, int& nwords);

// Finishes the reflection file being replaced: writes it out and closes it, every status
// checked, renames it over the old file, and then writes its "HST <hh>REFLEN" record. Returns
// 0, or the status of the step that failed; the new file is then removed and the old one
// stays as it was. Nothing to finish returns 0. The caller writes its count record after.
int endrefs(int iuexp);
// Gives up the reflection file being replaced: the new file is removed, the old one stays.
void droprefs();
// The name of the reflection file open, or of the last one opened.
std::string refsfile();
// The kind ('S' or 'M') of the next file opened with NEW not 0 whatever the histogram's
// " NREFM" record says, for a caller that removes that record only once the new file is in
// place; 0 follows the record. One opening uses it up.
void refskind(char kind);

// Packs h, k, l (indices -255..255) into one integer, (h*512 + k)*512 + l.
constexpr int pack(int h, int k, int l) { return (h * 512 + k) * 512 + l; }
// Splits a packed hkl ((h*512 + k)*512 + l, indices -255..255) into h, k, l.
void unpack(int ipack, std::array<int, 3>& ihkl);

// The value of eight hexadecimal digits read as (Z8); blanks count as nothing.
int hextoint(std::string_view text);

}  // namespace kvel
