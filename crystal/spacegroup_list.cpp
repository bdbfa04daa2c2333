// The listing of an interpreted space group (description, multiplicity, polar axes and the
// equivalent positions) and the messages for rejected symbols.
#include <array>
#include <string>
#include <vector>

#include "crystal/spacegroup.hpp"
#include "runtime/format.hpp"
#include "runtime/text.hpp"

namespace kvel {

namespace {

constexpr std::array<std::string_view, 7> LTYP = {"  primitive ", " A-centered ", " B-centered ", " C-centered ",
                                                  " I-centered ", " F-centered ", " R-centered "};
constexpr std::array<std::string_view, 8> SYST = {"triclinic   ", "monoclinic  ", "orthorhombic", "tetragonal  ",
                                                  "trigonal    ", "trigonal    ", "hexagonal   ", "cubic       "};
constexpr std::array<int, 14> NSYS = {1, 2, 3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 8, 8};
constexpr std::array<std::string_view, 14> LAUES = {"1bar  ", "2/m   ", "mmm   ", "4/m   ", "4/mmm ",
                                                    "3bar  ", "3bar m", "3bar  ", "3barm1", "3bar1m",
                                                    "6/m   ", "6/mmm ", "m 3   ", "m3m   "};
constexpr std::string_view NAX = "abc";
constexpr std::array<std::string_view, 8> POLAR = {"x  ", "y  ", "x y", "z  ", "x z", "y z", "xyz", "111"};
constexpr std::array<std::string_view, 12> XYZ = {"-Z ", "-Y ", "-X ", "X-Y", "ERR", "Y-X",
                                                  " X ", " Y ", " Z ", "+X ", "+Y ", "+Z "};
constexpr std::array<std::string_view, 12> TRA = {"   ", "ERR", "1/6", "1/4", "1/3", "ERR",
                                                  "1/2", "ERR", "2/3", "3/4", "5/6", "ERR"};
// The marker printed for a code that lies outside its table.
constexpr std::string_view BAD = "ERR";

constexpr std::array<std::string_view, 30> ERRMSG = {
    "Either a 5-axis anywhere or a 3-axis in field",
    "Less than 2 operator fields were found",
    "Illegal Lattice type, not P, A, B, C, I, F or R",
    "Rhombohedral lattice without a 3-axis",
    "Minus sign does not preceed 1, 2, 3, 4 or 6",
    "Lattice S.R. found an error",
    "1st operator in a field was a space. Impossible",
    "I for COMPUTED GO TO out of range.",
    "An A-glide mirror normal to A",
    "A B-glide mirror normal to B",
    "A C-glide mirror normal to C",
    "D-glide in a primitive lattice",
    "A 4-axis not in the 2nd operator field",
    "A 6-axis not in the 2nd operator field",
    "More than 24 matrices needed to define group",
    "More than 24 matrices needed to define group",
    "Improper construction of a rotation operator",
    "No mirror following a /",
    "A translation conflict between operators",
    "The 2bar operator is not allowed",
    "3 fields are legal only in R & m3 cubic groups",
    "Syntax error. Expected I-43d at this point.",
    "",
    "A or B centered tetragonal?   IMPOSSIBLE",
    "",
    "Either a 5-axis anywhere or a 3-axis in field 4",
    "",
    "",
    "",
    "Illegal character in the space group symbol",
};

template <std::size_t N>
std::string_view entry(const std::array<std::string_view, N>& table, int i) {
  return i >= 1 && i <= static_cast<int>(N) ? table[i - 1] : BAD;
}

}  // namespace

void sgprnt(std::string_view spg, const SgOperators& jrt, int laue, int naxis, int icent, int latcen, int nsymin,
            int& ipolar, const SgCentring& /*cen*/, int ncv, int iprt) {
  const int nsym = nsymin < 0 ? 0 : (nsymin > 24 ? 24 : nsymin);
  int px = 1, py = 2, pz = 4, pd = 0, pn = 1;
  for (int k = 0; k < nsym; ++k) {
    const auto& op = jrt[k];  // op[j-1][i-1] = R(i,j)
    if (!(op[0][0] > 0)) px = 0;
    if (!(op[1][1] > 0)) py = 0;
    if (!(op[2][2] > 0)) pz = 0;
    if (op[2][0] > 0) pd = 8;
    if (op[2][0] < 0) pn = 0;
  }
  ipolar = (px + py + pz + pd * pn) * (1 - icent);
  if (iprt <= 0) return;

  const int mult = ncv * nsymin * (icent + 1);
  std::string_view system = laue >= 1 && laue <= 14 ? SYST[NSYS[laue - 1] - 1] : BAD;
  fmtwrite(iprt,
           "(/,' Space group ',A,/,' The lattice is',A,'centric ',2A,'  Laue symmetry ',A6,/,"
           "'  Multiplicity of a general site is',I4)",
           fixed(spg, 20), icent == 1 ? " " : " a", entry(LTYP, latcen), system, fixed(entry(LAUES, laue), 6), mult);
  if (naxis >= 1 && naxis <= 3) fmtwrite(iprt, "(2A)", "  The unique axis is ", NAX.substr(naxis - 1, 1));
  if (icent == 1) fmtwrite(iprt, "(A)", "  The symmetry of the point 0,0,0 contains 1bar");
  if (ipolar > 0) fmtwrite(iprt, "(2A)", "  The location of the origin is arbitrary in ", entry(POLAR, ipolar));
  fmtwrite(iprt, "(/,' The equivalent positions are:',/)");

  const int kl = laue >= 6 ? 3 : 2;
  std::vector<FOut> items;
  int onthisline = 0;
  auto flush = [&] {
    if (onthisline == 0) return;
    fmtwriterecords(iprt, fmtrecords("(3(1X,'(',I2,')',3(1X,2A3),:))", items));
    items.clear();
    onthisline = 0;
  };
  // The texts of the entries of one line, kept until the line is written.
  std::array<std::array<std::string, 6>, 3> held;
  for (int k = 1; k <= nsym; ++k) {
    const auto& op = jrt[k - 1];
    items.push_back({FOut::Int, k, 0, 0, {}});
    for (int j = 1; j <= 3; ++j) {
      int t = op[3][j - 1];
      int idx = 2 * op[0][j - 1] + 3 * op[1][j - 1] + 4 * op[2][j - 1] + 5;
      std::string_view axis = entry(XYZ, idx);
      if (t != 0 && idx >= 7 && idx <= 9) axis = XYZ[idx + 2];
      held[onthisline][2 * (j - 1)] = std::string(entry(TRA, t + 1));
      held[onthisline][2 * (j - 1) + 1] = std::string(axis);
    }
    for (const auto& text : held[onthisline]) items.push_back({FOut::Text, 0, 0, 0, text});
    if (++onthisline == kl) flush();
  }
  flush();
  fmtwrite(iprt, "(A)", " ");
}

void sgerrs(std::string_view spg, int ier, int iunit) {
  std::string_view text = ier >= 0 && ier <= 29 ? ERRMSG[ier] : std::string_view();
  fmtwrite(iunit, "(1X,A)", "****** Error processing symbol " + fixed(spg, 20), fixed(text, 48));
}

}  // namespace kvel
