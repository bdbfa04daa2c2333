#pragma once
// Space-group symbols: the interpreter of blank-separated Hermann-Mauguin symbols
// ("P 21/c", "P 42/n c m", "R -3 c R"), the generation of the symmetry operators, the
// listing of an interpreted group and the symbol error messages.
//
// Multi-dimensional tables keep the column-major element order of their Fortran shapes:
// A(i,j,k) is A[k-1][j-1][i-1], so the first index runs fastest.
#include <array>
#include <string>
#include <string_view>

namespace kvel {

// JRT(3,5,24): per stored operator k, JRT(i,j,k) = R(i,j) for i, j = 1-3; JRT(i,4,k) the
// translation along axis i in twelfths (0-11); JRT(1,5,k) the rotation code, JRT(2,5,k)
// the translation code, JRT(3,5,k) the operator flag.
using SgOperators = std::array<std::array<std::array<int, 3>, 5>, 24>;
// CEN(3,4): the centring vectors, vector 1 always (0,0,0).
using SgCentring = std::array<std::array<float, 3>, 4>;
// RT(5,4,25): work slots, each the 4 x 4 augmented matrix of an operator (rows 1-4) with the
// rotation code in RT(5,1,k) and the translation code in RT(5,2,k).
using SgWork = std::array<std::array<std::array<float, 5>, 4>, 25>;
// L(4,4): L(m,k) = code of character m of symbol field k (0 = none).
using SgFields = std::array<std::array<int, 4>, 4>;
// D(3,3): D(i,j) = translation along axis i of the generators of axis j.
using SgGlides = std::array<std::array<float, 3>, 3>;

// The errors of the interpreter, each the index of its message (sgerrs). The unnamed numbers
// 22, 24 and 26-28 have an empty message and are never raised.
enum SgError : int {
  SG_OK = 0,
  SG_FEW_FIELDS = 1,                     // fewer than two operator fields
  SG_BAD_LATTICE = 2,                    // a lattice letter not P, A, B, C, I, F or R
  SG_R_WITHOUT_3_AXIS = 3,               // R without a three-fold in field 2
  SG_MINUS_NOT_BEFORE_DIGIT = 4,         // a minus not before 1, 2, 3, 4 or 6
  SG_LATTICE_NOT_KEPT = 5,               // a rotation that does not keep the centred lattice
  SG_EMPTY_FIELD = 6,                    // an operator field without its first character
  SG_NO_OPERATOR_RULE = 7,               // P or "." as an operator character
  SG_A_GLIDE_NORMAL_TO_A = 8,
  SG_B_GLIDE_NORMAL_TO_B = 9,
  SG_C_GLIDE_NORMAL_TO_C = 10,
  SG_D_GLIDE_PRIMITIVE = 11,
  SG_4_AXIS_NOT_IN_FIELD_2 = 12,
  SG_6_AXIS_NOT_IN_FIELD_2 = 13,
  SG_TOO_MANY_GENERATORS = 14,           // a generator beyond 24 stored operators
  SG_TOO_MANY_PRODUCTS = 15,             // a product beyond 24 stored operators
  SG_BAD_ROTATION = 16,                  // a letter inside a rotation, or operators of no group
  SG_NO_MIRROR_AFTER_SLASH = 17,
  SG_TRANSLATION_CONFLICT = 18,          // deferred to the end of the interpretation
  SG_2_BAR = 19,
  SG_3_FIELDS = 20,                      // three fields other than R or an m3 cubic group
  SG_EXPECTED_I_43D = 21,                // a d glide after -4 3 in a lattice other than I
  SG_AB_CENTRED_TETRAGONAL = 23,
  SG_5_AXIS_OR_3_AXIS_IN_FIELD_4 = 25,
  SG_ILLEGAL_CHARACTER = 29,
};

// The space group interpreted last in the run.
struct SPGCOMIBlock {
  int ICENT = 0;    // 1 centrosymmetric, 0 not
  int NSYM = 0;     // operators stored, 1-24
  int LATCEN = 0;   // 1 P, 2 A, 3 B, 4 C, 5 I, 6 F, 7 R (R on rhombohedral axes: 1)
  int NCV = 0;      // centring vectors, 1-4
  int ILAUE = 0;    // Laue class code 1-14; 0 = no group interpreted yet
  int IPOLAR = 0;   // polar-axis code; 0 for a centric group
  int NAXISX = 0;   // unique axis 1-3 (monoclinic), 0 other, -1 R on hexagonal axes, 4 rejected
  SgOperators JRT{};
  SgCentring CEN{};
};
extern SPGCOMIBlock SPGCOMI;

// The symbol interpreted last (20 characters).
struct SPGCHRIBlock {
  std::string SPG = std::string(20, ' ');
};
extern SPGCHRIBlock SPGCHRI;

// Interprets SPG (20 characters; handed back normalised: TABs blanked, runs of blanks made
// one) into the group GRP (ILAUE, NAXISX, ICENT, LATCEN, NSYM, IPOLAR, JRT, CEN, NCV).
// NAXISX = 4 tells a rejected symbol, a symbol whose operators would form no group included;
// any other value a complete record. IPRT > 0 is the unit of the listing, IERPRT > 0 the unit
// of error messages; 0 or less is silent. WORK is the work area of the operators.
void sgroup(std::string& spg, SPGCOMIBlock& grp, int iprt, int ierprt, SgWork& work);

// Reads phase IPHAS's "CRS<p>  SG SYM" record (a missing one ends the run through isamerr)
// and interprets its symbol SPG silently into GRP; NAXISX = 4 tells a rejected symbol.
void symminp(int iuexp, int iphas, SPGCOMIBlock& grp, std::string& spg);

// Gives each letter of TEXT the case of the other-case letters that CHARSET holds.
void translate(std::string& text, std::string_view charset);

// Computes the polar-axis code and, when IPRT > 0, lists the group on unit IPRT.
void sgprnt(std::string_view spg, const SgOperators& jrt, int laue, int naxis, int icent, int latcen, int nsym,
            int& ipolar, const SgCentring& cen, int ncv, int iprt);

// The two-line message for symbol error IER on unit IUNIT.
void sgerrs(std::string_view spg, int ier, int iunit);

// Steps of the interpreter, exposed for their tests.

// Minus handling of one field LF (its four character codes): "-d" becomes "d-"; IER = SG_MINUS_NOT_BEFORE_DIGIT
// when a minus is not followed by a digit 1-6.
void sglpak(std::array<int, 4>& field, int& ier);
// Laue class, unique axis and glide table of a non-R symbol of K fields.
void sglatc(int k, const SgFields& fields, SgGlides& glides, int latcen, int& laue, int& naxis, int iprt, int& ier,
            int& i209, int& id);
// Centring vectors of lattice LATCEN.
void sglcen(int latcen, SgCentring& cen, int& ncv);
// Stores the rotation given row by row into slot N, zero translation.
void sgrmat(int iop, SgWork& work, int n, int r11, int r12, int r13, int r21, int r22, int r23, int r31, int r32,
            int r33);
// Slot P = slot Y times slot X (X applied first), translations rounded to twelfths in 0-1.
void sgmtml(SgWork& work, int x, int y, int p);
// Translation-conflict test of candidate N against stored M while walking field MF: IER SG_OK or
// SG_TRANSLATION_CONFLICT.
void sgtrcf(int mf, const SgWork& work, int n, int m, int latcen, int laue, int& ier, int ierprt);
// The operator flag of a rotation code, -1 when the code is not in the table.
float sgoprn(float code);

}  // namespace kvel
