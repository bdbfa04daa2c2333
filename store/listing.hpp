#pragma once
// The banner of a run, the paged listing with its page headings, and the last history record.
#include <array>
#include <string>
#include <string_view>

namespace kvel {

// Paging per output unit 1..99 (element unit-1); units above 99 are not paged.
struct HEADIBlock {
  std::array<int, 99> IPAGNO{};      // page number last printed on each unit
  std::array<int, 99> NLINPG{};      // lines counted on the current page of each unit
  int LENPG = 0;                     // page length in lines, set by prognam
  static constexpr int IEXPVR = 6;   // the current experiment-file version
};
extern HEADIBlock HEADI;

// The listing heading.
struct HEADSBlock {
  std::string HTITLE = std::string(66, '\0');  // title of the page headings (set by the program)
  std::string HPNAM = std::string(8, ' ');     // program name, set by prognam
  std::string HVERS = std::string(6, ' ');     // version tag, set by prognam
};
extern HEADSBlock HEADS;

// Sets the page length (LENPAGE, else 60), HPNAM and HVERS, and prints the banner of program
// PNAM with the description MESSAGE ("|" separates its lines) on UNIT, counting its lines.
void prognam(int unit, std::string_view pnam, std::string_view message);
// Call before writing N lines to UNIT: starts a new page (prthed) when they do not fit on the
// current one, NEWPAGE = 1 then, else 0; counts the N lines.
void lncount(int unit, int n, int& newpage);
// The same for a caller that does not ask whether a page was begun.
void lncount(int unit, int n);
// Starts a new page on UNIT with the page heading (title, program, version, date, page).
void prthed(int unit);
// Prints the last history record of the experiment file on UNIT to LUNIT, if any; NEXT = its
// number + 1, or 1 when there is none. Writes nothing to the experiment file.
void ghstry(int unit, int lunit, int& next);

// The listing file on unit ILIST: a write that fails stops the run naming the file and the
// reason. lstclose closes it at the end of the run, the close checked the same way; the
// terminal (unit 6) is left alone by both.
void lstwatch(int ilist);
void lstclose(int ilist);

}  // namespace kvel
