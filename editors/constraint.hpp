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

// Term j of constraint i (1-based) is EQVNAMS[i-1][j-1] (12 characters) with the multiplier
// CONSTR[i-1][j-1]; a constraint's terms fill positions from 1 on, the first blank name ends
// them.
using EqvNames = std::array<std::array<std::string, MAXEQT>, MAXEQV>;
using EqvValues = std::array<std::array<float, MAXEQT>, MAXEQV>;

// The menu for the set of prefix PFX (4 characters) of the coefficient named CNAME (up to 30
// characters used). NHST and HTYP are not used. Returns after X with the set written back.
void edtcnhst(int IUEXP, int NHST, std::span<const std::string> HTYP, std::string_view PFX,
              std::string_view CNAME);

// Loads the set whose header key is KEYVAL ("LEQV " + prefix + three blanks). The stored
// records stay in the file until wrtcnst replaces them. A header or record count beyond the
// tables' limits is reported and loaded only up to the limits; a record that does not read
// stops the run with a message naming it. KEYVAL (12 characters) ends with the selector of
// the last record read. MAXT is the number of term positions per constraint (27).
void redcnst(int IUEXP, std::string& KEYVAL, int& NEQV, int MAXT, EqvNames& EQVNAMS, EqvValues& CONSTR);

// Replaces the stored set of KEYVAL's prefix with constraints 1..NEQV: deletes the records
// of the stored set, then writes the term records, the header and the count records (an
// empty set leaves no records). KEYVAL keeps its length.
void wrtcnst(int IUEXP, std::string& KEYVAL, int NEQV, int MAXT, const EqvNames& EQVNAMS,
             const EqvValues& CONSTR);

// Lists the set on the terminal, each constraint after "LEQV " + prefix + its number.
void lstcnst(std::string_view KEYVAL, int NEQV, int MAXT, const EqvNames& EQVNAMS, const EqvValues& CONSTR);

// Appends one constraint read from the term dialogue (nothing when the set is full).
void inscnst(int& NEQV, int MAXT, EqvNames& EQVNAMS, EqvValues& CONSTR);

// Deletes the constraints chosen by a sequence answer, drops constraints without terms and
// renumbers the rest.
void delcnst(int& NEQV, int MAXT, EqvNames& EQVNAMS, EqvValues& CONSTR);

// Prints examples of legal constraints.
void cnstex();

// Parses a sequence answer ("n", "n:m" or "ALL", up to its first blank) into IBEG..IFIN
// within 1..MAX: 0 success, 1 failure.
int readseq(std::string_view STR, int MAX, int& IBEG, int& IFIN);

// The value of the first N characters of STR by the number parser (no implied decimals,
// default 0.0); IERR its error flag.
float sgflotx(std::string_view STR, int N, int& IERR);

}  // namespace kvel
