#pragma once
// What the three form-factor editors share besides the public routines: terminal lines,
// record checks, the special-type tables of points and the plot call.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "editors/formfactor.hpp"

namespace kvel::ffshared {

// What each of the three editors keeps for the whole run besides its own values: the menu
// answer, the atom type's 4- and 6-character codes, the record last read, the data table and
// the plot's axis labels.
struct EditorState {
  int NDAT = 0;
  std::string ANS = std::string(1, 'A');
  std::string T4 = std::string(4, ' ');
  std::string T6 = std::string(6, ' ');
  std::string KEY = std::string(12, ' ');
  std::string TEXT = std::string(68, ' ');
  std::array<float, MAXFFDAT> STLO{}, FF{};
  std::string XLAB = std::string(25, ' '), YLAB = std::string(25, ' ');

  // Where every entry to an editor starts: no points, the atom type asked first, no type yet,
  // the labels of its plot (ylab for the form factor's axis). The rest is kept from the call
  // before.
  void start(std::string_view ylab);
};

// Stops the run in order: the record key of the experiment file does not fit its layout.
[[noreturn]] void badrecord(std::string_view key);

// The atom-type question of the X-ray and neutron editors, "QA", "QB", ... for a special
// type: the answer in upper case, as atfftyp gives its 4- and 6-character type codes.
void asktype(std::string& t4, std::string& t6);

// The names of the nine coefficients of a set, in the order of the records.
extern const char* const COEFFNAMES[9];

// Points 1..n of a table, as the fit and the plot take them.
std::span<const float> firstpts(std::span<const float, MAXFFDAT> v, int n);

// f(s) = sum A_i exp(-B_i s^2) + C of a coefficient set.
float ffval(std::span<const float, 9> fac, float s);

// A special type's table of points: the count record ffstem + two blanks (I5), then the
// records ffstem + I2 and stlstem + I2 of eight form factors and sin(theta)/lambda values
// (8F8.4). ffstem and stlstem are the first 10 key characters.
void rdtable(int iuexp, std::string_view ffstem, std::string_view stlstem, int& ndat,
             std::span<float, MAXFFDAT> stlo, std::span<float, MAXFFDAT> ff);
// Writes the table (nothing and a message when it is empty or a value fits its field in no
// form) and deletes records numbered above those the table needs.
void wrtable(int iuexp, std::string_view ffstem, std::string_view stlstem, int ndat,
             std::span<const float, MAXFFDAT> stlo, std::span<const float, MAXFFDAT> ff);
// The listing of a special table.
void listtable(int ndat, std::span<const float, MAXFFDAT> stlo, std::span<const float, MAXFFDAT> ff);

// One curve plot of the form-factor editors: strtgr("Form Factor"), then plothst with no
// phase markers, no point flags and the normal point limit. title1 and title2 are padded to
// 66 characters, xlab and ylab to 25.
void plot(int npts, std::span<const float> x, std::span<const float> y, float tmin, float tmax, int ncalc,
          std::span<const float> xc, std::span<const float> yc, int iflags, std::string_view title1,
          std::string_view title2, std::string_view xlab, std::string_view ylab);

}  // namespace kvel::ffshared
