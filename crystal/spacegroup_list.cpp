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

// Turns an interpreted group record into text. sgprnt derives the polar-axis code from the stored
// rotations and, when given a unit, prints the group description and then the equivalent
// positions; sgerrs prints the message for an error number. The tables below are looked up
// one-based through entry, which yields ERR for any code outside its table, so a bad code shows in
// the listing rather than indexing past an array. sgprnt sets ipolar before it checks the unit, so
// a silent call still returns it.
constexpr std::array<std::string_view, 7> LTYP = {"  primitive ", " A-centered ", " B-centered ", " C-centered ",
                                                  " I-centered ", " F-centered ", " R-centered "};
constexpr std::array<std::string_view, 8> SYST = {"triclinic   ", "monoclinic  ", "orthorhombic", "tetragonal  ",
                                                  "trigonal    ", "trigonal    ", "hexagonal   ", "cubic       "};
// Crystal system of each Laue class 1-14, one-based into SYST: classes 6-7 use entry 5 and classes
// 8-10 use entry 6, and both of those entries read trigonal.
constexpr std::array<int, 14> NSYS = {1, 2, 3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 8, 8};
constexpr std::array<std::string_view, 14> LAUES = {"1bar  ", "2/m   ", "mmm   ", "4/m   ", "4/mmm ",
                                                    "3bar  ", "3bar m", "3bar  ", "3barm1", "3bar1m",
                                                    "6/m   ", "6/mmm ", "m 3   ", "m3m   "};
constexpr std::string_view NAX = "abc";
// Indexed by the polar code, where x counts 1, y counts 2 and z counts 4, so 3 is x y and 7 is
// xyz; 8 stands for the 111 direction.
constexpr std::array<std::string_view, 8> POLAR = {"x  ", "y  ", "x y", "z  ", "x z", "y z", "xyz", "111"};
// Indexed by 2*R(j,1)+3*R(j,2)+4*R(j,3)+5 for row j of a rotation: (1,0,0) gives 7, X; (0,-1,0)
// gives 2, -Y; (1,-1,0) gives 4, X-Y. Entries 10-12 are the signed forms shown after a
// translation.
constexpr std::array<std::string_view, 12> XYZ = {"-Z ", "-Y ", "-X ", "X-Y", "ERR", "Y-X",
                                                  " X ", " Y ", " Z ", "+X ", "+Y ", "+Z "};
// Indexed by the translation in twelfths plus one: 0 prints blank, 6 prints 1/2 and 9 prints 3/4;
// twelfths without an entry print ERR.
constexpr std::array<std::string_view, 12> TRA = {"   ", "ERR", "1/6", "1/4", "1/3", "ERR",
                                                  "1/2", "ERR", "2/3", "3/4", "5/6", "ERR"};
// The marker printed for a code that lies outside its table.
constexpr std::string_view BAD = "ERR";

// The message of each error, by its number; 0 and the unnamed numbers keep the texts they had.
constexpr std::array<std::string_view, 30> makeerrmsg() {
  std::array<std::string_view, 30> t{};
  t[SG_OK] = "Either a 5-axis anywhere or a 3-axis in field";
  t[SG_FEW_FIELDS] = "Less than 2 operator fields were found";
  t[SG_BAD_LATTICE] = "Illegal Lattice type, not P, A, B, C, I, F or R";
  t[SG_R_WITHOUT_3_AXIS] = "Rhombohedral lattice without a 3-axis";
  t[SG_MINUS_NOT_BEFORE_DIGIT] = "Minus sign does not preceed 1, 2, 3, 4 or 6";
  t[SG_LATTICE_NOT_KEPT] = "Lattice S.R. found an error";
  t[SG_EMPTY_FIELD] = "1st operator in a field was a space. Impossible";
  t[SG_NO_OPERATOR_RULE] = "I for COMPUTED GO TO out of range.";
  t[SG_A_GLIDE_NORMAL_TO_A] = "An A-glide mirror normal to A";
  t[SG_B_GLIDE_NORMAL_TO_B] = "A B-glide mirror normal to B";
  t[SG_C_GLIDE_NORMAL_TO_C] = "A C-glide mirror normal to C";
  t[SG_D_GLIDE_PRIMITIVE] = "D-glide in a primitive lattice";
  t[SG_4_AXIS_NOT_IN_FIELD_2] = "A 4-axis not in the 2nd operator field";
  t[SG_6_AXIS_NOT_IN_FIELD_2] = "A 6-axis not in the 2nd operator field";
  t[SG_TOO_MANY_GENERATORS] = "More than 24 matrices needed to define group";
  t[SG_TOO_MANY_PRODUCTS] = "More than 24 matrices needed to define group";
  t[SG_BAD_ROTATION] = "Improper construction of a rotation operator";
  t[SG_NO_MIRROR_AFTER_SLASH] = "No mirror following a /";
  t[SG_TRANSLATION_CONFLICT] = "A translation conflict between operators";
  t[SG_2_BAR] = "The 2bar operator is not allowed";
  t[SG_3_FIELDS] = "3 fields are legal only in R & m3 cubic groups";
  t[SG_EXPECTED_I_43D] = "Syntax error. Expected I-43d at this point.";
  t[SG_AB_CENTRED_TETRAGONAL] = "A or B centered tetragonal?   IMPOSSIBLE";
  t[SG_5_AXIS_OR_3_AXIS_IN_FIELD_4] = "Either a 5-axis anywhere or a 3-axis in field 4";
  t[SG_ILLEGAL_CHARACTER] = "Illegal character in the space group symbol";
  return t;
}
constexpr std::array<std::string_view, 30> ERRMSG = makeerrmsg();

// One-based lookup, giving table[i-1] for i in 1-N and ERR otherwise; for example, entry(LTYP, 7)
// is R-centered.
template <std::size_t N>
std::string_view entry(const std::array<std::string_view, N>& table, int i) {
  return i >= 1 && i <= static_cast<int>(N) ? table[i - 1] : BAD;
}

}  // namespace

void sgprnt(std::string_view spg, const SgOperators& jrt, int laue, int naxis, int icent, int latcen, int nsymin,
            int& ipolar, const SgCentring& /*cen*/, int ncv, int iprt) {
  // Clamped so that the loops never read past the 24 stored operators.
  const int nsym = nsymin < 0 ? 0 : (nsymin > 24 ? 24 : nsymin);
  // Each of px, py and pz stays set only while every operator keeps that diagonal element
  // positive; pd records any R(1,3) > 0, and any R(1,3) < 0 clears pn.
  int px = 1, py = 2, pz = 4, pd = 0, pn = 1;
  for (int k = 0; k < nsym; ++k) {
    const auto& op = jrt[k];  // op[j-1][i-1] = R(i,j)
    if (!(op[0][0] > 0)) px = 0;
    if (!(op[1][1] > 0)) py = 0;
    if (!(op[2][2] > 0)) pz = 0;
    if (op[2][0] > 0) pd = 8;
    if (op[2][0] < 0) pn = 0;
  }
  // A centric group gets 0. For example, P 1 holds only the identity, so 1+2+4 = 7, which is xyz;
  // operators that all keep z but flip x and y leave only pz, which is 4, z.
  ipolar = (px + py + pz + pd * pn) * (1 - icent);
  if (iprt <= 0) return;

  // Uses the count as passed in. For P 21/c: 1 centring vector x 2 operators x 2 for the centre =
  // 4.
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

  // Three positions per line for the trigonal, hexagonal and cubic classes, and two for the rest.
  const int kl = laue >= 6 ? 3 : 2;
  std::vector<FOut> items;
  int onthisline = 0;
  auto flush = [&] {
    if (onthisline == 0) return;
    // One record holds up to three positions, each a number and three translation-axis pairs; the
    // colon ends the record when the items run out.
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
      // A plain positive axis after a nonzero translation takes its + form; for example, twelfths
      // 6 on row (0,1,0) prints 1/2 followed by +Y.
      if (t != 0 && idx >= 7 && idx <= 9) axis = XYZ[idx + 2];
      held[onthisline][2 * (j - 1)] = std::string(entry(TRA, t + 1));
      held[onthisline][2 * (j - 1) + 1] = std::string(axis);
    }
    for (const auto& text : held[onthisline]) items.push_back({FOut::Text, 0, 0, 0, text});
    // A full line is written at once; the flush after the loop writes any last, shorter line.
    if (++onthisline == kl) flush();
  }
  flush();
  fmtwrite(iprt, "(A)", " ");
}

void sgerrs(std::string_view spg, int ier, int iunit) {
  // Numbers outside 0-29 print an empty message.
  std::string_view text = ier >= 0 && ier <= 29 ? ERRMSG[ier] : std::string_view();
  // The format holds one A, so the symbol line and the message text go on separate records.
  fmtwrite(iunit, "(1X,A)", "****** Error processing symbol " + fixed(spg, 20), fixed(text, 48));
}

}  // namespace kvel
