#pragma once
// Fixed-length, blank-padded text: a CHARACTER*n value is a std::string of exactly n
// characters. Columns are 1-based and inclusive, as in the record layouts.
#include <string>
#include <string_view>

namespace kvel {

// n blanks.
std::string blanks(std::size_t n);
// s cut or blank-padded to exactly n characters.
std::string fixed(std::string_view s, std::size_t n);
// Stores src into dst, which keeps its length (src cut or blank-padded).
void fassign(std::string& dst, std::string_view src);
// Compares as unsigned bytes, the shorter operand counting as padded with blanks.
int fcompare(std::string_view a, std::string_view b);
bool feq(std::string_view a, std::string_view b);
// Length without trailing blanks.
int lentrim(std::string_view s);
// Length without trailing blanks and NULs.
int lentrimnul(std::string_view s);
// s without trailing blanks.
std::string_view trimmed(std::string_view s);
// Columns first..last of s (1-based, inclusive), clipped to the text.
std::string_view cols(std::string_view s, int first, int last);
// Stores v into columns first..last of s (cut or blank-padded to the field); s keeps its length.
void setcols(std::string& s, int first, int last, std::string_view v);
// 1-based position of the first occurrence of what in s, 0 when absent.
int findtext(std::string_view s, std::string_view what);
// The four upper-case hexadecimal digits of N (0..65535), as (Z4.4) writes them.
std::string i4toz4(int n);
// Upper-cases a-z in place.
void upcase(std::string& s);

}  // namespace kvel
