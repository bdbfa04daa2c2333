#pragma once
// The constraint editor: one set of equivalence constraints on a refinable coefficient of the
// histograms, kept under keys "LEQV " + a 4-character prefix + a 3-column selector. Each
// constraint is a list of terms, a histogram selector (" 2", " 2:3", " ALL") with a
// multiplier.
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace kvel {

constexpr int MAXEQV = 99;  // constraints in a set
constexpr int MAXEQT = 27;  // terms in a constraint

// Term j of constraint i (1-based) is eqvnams[i-1][j-1] (12 characters) with the multiplier
// constr[i-1][j-1]; a constraint's terms fill positions from 1 on, the first blank name ends
// them.
using EqvNames = std::array<std::array<std::string, MAXEQT>, MAXEQV>;
using EqvValues = std::array<std::array<float, MAXEQT>, MAXEQV>;

// The menu for the set of prefix pfx (4 characters) of the coefficient named cname (up to 30
// characters used). nhst and htyp are not used. Returns after X with the set written back.
void edtcnhst(int iuexp, int nhst, std::span<const std::string> htyp, std::string_view pfx,
              std::string_view cname);

// Loads the set whose header key is keyval ("LEQV " + prefix + three blanks). The stored
// records stay in the file until wrtcnst replaces them. A header or record count beyond the
// tables' limits is reported and loaded only up to the limits; a record that does not read
// stops the run with a message naming it. keyval (12 characters) ends with the selector of
// the last record read. maxt is the number of term positions per constraint (27).
void redcnst(int iuexp, std::string& keyval, int& neqv, int maxt, EqvNames& eqvnams, EqvValues& constr);

// Replaces the stored set of keyval's prefix with constraints 1..neqv: writes the term
// records, the header and the count records (an empty set leaves no records), then deletes
// the stored records the set no longer has. An unchanged set is not written; a set whose new
// records the file cannot take is refused in one line naming the file, and the stored set
// stays as it was. keyval keeps its length.
void wrtcnst(int iuexp, std::string& keyval, int neqv, int maxt, const EqvNames& eqvnams,
             const EqvValues& constr);

// Lists the set on the terminal, each constraint after "LEQV " + prefix + its number.
void lstcnst(std::string_view keyval, int neqv, int maxt, const EqvNames& eqvnams, const EqvValues& constr);

// Appends one constraint read from the term dialogue (nothing when the set is full).
void inscnst(int& neqv, int maxt, EqvNames& eqvnams, EqvValues& constr);

// Deletes the constraints chosen by a sequence answer, drops constraints without terms and
// renumbers the rest.
void delcnst(int& neqv, int maxt, EqvNames& eqvnams, EqvValues& constr);

// Prints examples of legal constraints.
void cnstex();

// Parses a sequence answer ("n", "n:m" or "ALL", up to its first blank) into ibeg..ifin
// within 1..max: 0 success, 1 failure.
int readseq(std::string_view str, int max, int& ibeg, int& ifin);

// The value of the first n characters of str by the number parser (no implied decimals,
// default 0.0); ierr its error flag.
float sgflotx(std::string_view str, int n, int& ierr);

}  // namespace kvel
