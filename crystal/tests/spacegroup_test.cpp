// The space-group interpreter on example symbols: accepted ones with their records and
// operators, rejected ones with their messages, the listing byte for byte, the reader of a
// phase's stored symbol, the case normaliser and the generation steps.
#include <gtest/gtest.h>

#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "crystal/spacegroup.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/isam.hpp"
#include "tests/support/support.hpp"

using namespace kvel;

namespace {

using kvel::test::stdoutof;

// Joins the lines with a newline after each. A leading "" therefore gives the blank line that the
// listings start with.
std::string lines(const std::vector<std::string>& ls) {
  std::string s;
  for (const auto& l : ls) s += l + "\n";
  return s;
}

// Holds the interpreter's outputs for one symbol. The -9 starting values are copied into the
// block, so any field sgroup does not write stays at -9.
struct Group {
  std::string spg;
  int laue = -9, naxis = -9, icent = -9, latcen = -9, nsym = -9, ipolar = -9, ncv = -9;
  SgOperators jrt{};
  SgCentring cen{};
  std::string out;  // what went to the listing and error unit
};

// Interprets a symbol; with unit > 0 the listing and messages go to standard output.
Group interpret(std::string_view symbol, int unit = 0) {
  Group g;
  // The symbol is padded to 20 columns; sgroup may rewrite it in place, and the test compares the
  // rewritten text later.
  g.spg = fixed(symbol, 20);
  SgWork rt{};
  // The block starts with the values of the fields, so that a field the interpreter leaves
  // alone shows as left alone.
  SPGCOMIBlock b;
  // Fields are copied in one by one because the block keeps them under its own names.
  b.ILAUE = g.laue, b.NAXISX = g.naxis, b.ICENT = g.icent, b.LATCEN = g.latcen, b.NSYM = g.nsym, b.IPOLAR = g.ipolar;
  b.NCV = g.ncv, b.JRT = g.jrt, b.CEN = g.cen;
  // The same unit serves as listing unit and error unit. With unit 0 the capture shows whether
  // anything was printed at all.
  g.out = stdoutof([&] { sgroup(g.spg, b, unit, unit, rt); });
  g.laue = b.ILAUE, g.naxis = b.NAXISX, g.icent = b.ICENT, g.latcen = b.LATCEN, g.nsym = b.NSYM, g.ipolar = b.IPOLAR;
  g.ncv = b.NCV, g.jrt = b.JRT, g.cen = b.CEN;
  return g;
}

// Reduces a shift given in twelfths by its gcd with 12: 6 gives 1/2, 3 gives 1/4, 9 gives 3/4, 4
// gives 1/3.
std::string frac(int twelfths) {
  int d = std::gcd(twelfths, 12);
  return std::to_string(twelfths / d) + "/" + std::to_string(12 / d);
}

// Stored operator k (0-based) as "x-y,x,z+1/2".
std::string opstr(const SgOperators& jrt, int k) {
  std::string s;
  for (int i = 0; i < 3; ++i) {
    std::string row;
    for (int j = 0; j < 3; ++j) {
      // jrt[k][j][i] is the coefficient of variable j in output row i. Only entries of +1 and -1
      // are written into the text.
      int c = jrt[k][j][i];
      if (c == 1) row += (row.empty() ? "" : "+") + std::string(1, "xyz"[j]);
      if (c == -1) row += "-" + std::string(1, "xyz"[j]);
    }
    // Index 3 holds row i's shift in twelfths, written only when it is nonzero.
    if (jrt[k][3][i] != 0) row += "+" + frac(jrt[k][3][i]);
    s += (i ? "," : "") + row;
  }
  return s;
}

std::string ops(const Group& g) {
  std::string s;
  // Only the first nsym stored operators are joined, separated by ";".
  for (int k = 0; k < g.nsym; ++k) s += (k ? ";" : "") + opstr(g.jrt, k);
  return s;
}

// The second line of the error message for error number ier.
std::string errorline(std::string_view text) { return " " + fixed(text, 48) + "\n"; }

// Expected values for one accepted symbol, in the order latcen, ncv, laue, naxis, icent, ipolar,
// nsym. Empty ops skips the operator check.
struct Accepted {
  const char* symbol;
  int latcen, ncv, laue, naxis, icent, ipolar, nsym;
  const char* ops;   // "" = not checked
  const char* back;  // the normalised symbol handed back; nullptr = the symbol itself
};

}  // namespace

TEST(SgroupExamples, AcceptedSymbolsGiveTheirRecord) {
  // The table shows that tabs and repeated blanks collapse to single blanks in the symbol handed
  // back; a leading tab becomes a leading blank. A trailing R switches rhombohedral groups to
  // rhombohedral axes: R -3 c gives latcen 7, ncv 3, naxis -1, while R -3 c R gives latcen 1 and
  // ncv 1.
  const std::vector<Accepted> cases = {
      {"P 21/c", 1, 1, 2, 2, 1, 0, 2, "x,y,z;-x,y+1/2,-z+1/2", nullptr},
      {"P 1 21/c 1", 1, 1, 2, 2, 1, 0, 2, "x,y,z;-x,y+1/2,-z+1/2", nullptr},
      {"p 21/C", 1, 1, 2, 2, 1, 0, 2, "x,y,z;-x,y+1/2,-z+1/2", nullptr},
      {"P  21/c", 1, 1, 2, 2, 1, 0, 2, "x,y,z;-x,y+1/2,-z+1/2", "P 21/c"},
      {"P    21/c", 1, 1, 2, 2, 1, 0, 2, "x,y,z;-x,y+1/2,-z+1/2", "P 21/c"},
      {"\tP\t\t21/c", 1, 1, 2, 2, 1, 0, 2, "x,y,z;-x,y+1/2,-z+1/2", " P 21/c"},
      {"P 1 1 21/b", 1, 1, 2, 3, 1, 0, 2, "x,y,z;-x,-y+1/2,z+1/2", nullptr},
      {"P 21/b 1 1", 1, 1, 2, 1, 1, 0, 2, "x,y,z;x+1/2,-y+1/2,-z", nullptr},
      {"C 1 2/c 1", 4, 2, 2, 2, 1, 0, 2, "x,y,z;-x,y,-z+1/2", nullptr},
      {"P 1", 1, 1, 1, 0, 0, 7, 1, "x,y,z", nullptr},
      {"P -1", 1, 1, 1, 0, 1, 0, 1, "x,y,z", nullptr},
      {"P 21", 1, 1, 2, 2, 0, 2, 2, "x,y,z;-x,y+1/2,-z", nullptr},
      {"P 1 a 1", 1, 1, 2, 2, 0, 5, 2, "x,y,z;x+1/2,-y,z", nullptr},
      {"P m m 2", 1, 1, 3, 0, 0, 4, 4, "", nullptr},
      {"P n a 21", 1, 1, 3, 0, 0, 4, 4, "x,y,z;-x+1/2,y+1/2,z+1/2;x+1/2,-y+1/2,z;-x,-y,z+1/2", nullptr},
      {"P 21 21 21", 1, 1, 3, 0, 0, 0, 4, "x,y,z;x+1/2,-y+1/2,-z;-x,y+1/2,-z+1/2;-x+1/2,-y,z+1/2", nullptr},
      {"P n 2 n", 1, 1, 3, 0, 0, 2, 4, "", nullptr},
      {"P 3", 1, 1, 8, 0, 0, 4, 3, "x,y,z;-y,x-y,z;-x+y,-x,z", nullptr},
      {"R 3 R", 1, 1, 6, 0, 0, 8, 3, "x,y,z;z,x,y;y,z,x", nullptr},
      {"R -3 c", 7, 3, 9, -1, 1, 0, 6, "x,y,z;-y,x-y,z;-x+y,-x,z;-x+y,y,z+1/2;-y,-x,z+1/2;x,x-y,z+1/2", nullptr},
      {"R -3 c R", 1, 1, 7, 0, 1, 0, 6, "x,y,z;z,x,y;y,z,x;y+1/2,x+1/2,z+1/2;z+1/2,y+1/2,x+1/2;x+1/2,z+1/2,y+1/2",
       nullptr},
      {"r -3 c r", 1, 1, 7, 0, 1, 0, 6, "", nullptr},
      {"R -3 m R", 1, 1, 7, 0, 1, 0, 6, "", nullptr},
      {"R -3", 7, 3, 8, -1, 1, 0, 3, "x,y,z;-y,x-y,z;-x+y,-x,z", nullptr},
      {"R -3 H", 7, 3, 8, -1, 1, 0, 3, "x,y,z;-y,x-y,z;-x+y,-x,z", nullptr},
      {"I 41/a", 5, 2, 4, 0, 1, 0, 4, "x,y,z;-y+3/4,x+1/4,z+1/4;-x+1/2,-y,z+1/2;y+3/4,-x+3/4,z+3/4", nullptr},
      {"P 42/n", 1, 1, 4, 0, 1, 0, 4, "", nullptr},
      {"P 63/m m c", 1, 1, 12, 0, 1, 0, 12, "", nullptr},
      {"F d -3 m", 6, 4, 14, 0, 1, 0, 24, "", nullptr},
      {"F m -3 m", 6, 4, 14, 0, 1, 0, 24, "", nullptr},
      {"I a -3 d", 5, 2, 14, 0, 1, 0, 24, "", nullptr},
      {"P 21 3", 1, 1, 13, 0, 0, 0, 12, "", nullptr},
      // Scanning ends after the fourth field, whatever follows.
      {"P 21 21 21 7!", 1, 1, 3, 0, 0, 0, 4, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    // Interpreted with unit 0, so an accepted symbol must print nothing.
    Group g = interpret(c.symbol);
    EXPECT_EQ(g.latcen, c.latcen);
    EXPECT_EQ(g.ncv, c.ncv);
    EXPECT_EQ(g.laue, c.laue);
    EXPECT_EQ(g.naxis, c.naxis);
    EXPECT_EQ(g.icent, c.icent);
    EXPECT_EQ(g.ipolar, c.ipolar);
    EXPECT_EQ(g.nsym, c.nsym);
    if (*c.ops) {
      EXPECT_EQ(ops(g), c.ops);
    }
    // Checks the rewritten symbol: the normalised form when one is given, otherwise the input
    // unchanged.
    EXPECT_EQ(g.spg, fixed(c.back ? c.back : c.symbol, 20));
    EXPECT_EQ(g.out, "");
  }
}

TEST(SgroupExamples, OperatorsNamedForSomeGroups) {
  // The six-fold screw of P 63/m m c and the d glide of F d -3 m.
  EXPECT_EQ(opstr(interpret("P 63/m m c").jrt, 1), "x-y,x,z+1/2");
  EXPECT_EQ(opstr(interpret("F d -3 m").jrt, 3), "x+1/4,y+1/4,-z");
  // P 21/c: operator flags of the identity and the two-fold; codes of rotation and translation.
  Group g = interpret("P 21/c");
  // This row code matches the weighting in OperatorFlags: each row gives 2·x + 3·y + 4·z, combined
  // in base 9. For the identity that is (2·9+3)·9+4 = 193.
  EXPECT_EQ(g.jrt[0][4][0], 193);
  EXPECT_EQ(g.jrt[0][4][2], 0);
  // Same weighting for -x,y,-z: -2, then 9·(-2)+3 = -15, then 9·(-15)-4 = -139.
  EXPECT_EQ(g.jrt[1][4][0], -2 * 81 + 3 * 9 - 4);
  // Translation code 144·tx + 12·ty + tz in twelfths: the shift (0, 1/2, 1/2) gives 0 + 72 + 6 =
  // 78.
  EXPECT_EQ(g.jrt[1][4][1], 144 * 0 + 12 * 6 + 6);
  EXPECT_EQ(g.jrt[1][4][2], 5);
  // Centring vectors.
  Group f = interpret("F m -3 m");
  // The first centring vector is the origin; F centring lists (1/2, 1/2, 0) fourth.
  EXPECT_EQ(f.cen[0], (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(f.cen[3], (std::array<float, 3>{0.5f, 0.5f, 0}));
  Group r = interpret("R 3");
  // R centring on hexagonal axes uses vectors in thirds.
  EXPECT_FLOAT_EQ(r.cen[1][0], 1 / 3.0f);
  EXPECT_FLOAT_EQ(r.cen[2][2], 1 / 3.0f);
}

TEST(SgroupExamples, RejectedSymbolsGiveTheirMessage) {
  struct Rejected {
    const char* symbol;
    const char* text;
  };
  // Different faults can share a message: "P P" and "P ." both give the same text.
  const std::vector<Rejected> cases = {
      {"P", "Less than 2 operator fields were found"},
      {"", "Less than 2 operator fields were found"},
      {"2 2 2", "Illegal Lattice type, not P, A, B, C, I, F or R"},
      {"R 2", "Rhombohedral lattice without a 3-axis"},
      {"P -m", "Minus sign does not preceed 1, 2, 3, 4 or 6"},
      {"P P", "I for COMPUTED GO TO out of range."},
      {"P .", "I for COMPUTED GO TO out of range."},
      {"P a 2 2", "An A-glide mirror normal to A"},
      {"P b", "A B-glide mirror normal to B"},
      {"P 1 1 c", "A C-glide mirror normal to C"},
      {"P d d d", "D-glide in a primitive lattice"},
      {"P 2 4 2", "A 4-axis not in the 2nd operator field"},
      {"P 6 6 6", "A 6-axis not in the 2nd operator field"},
      {"P 3 3", "More than 24 matrices needed to define group"},
      {"P 2m", "Improper construction of a rotation operator"},
      {"P /m", "Improper construction of a rotation operator"},
      {"P 2/ m m", "No mirror following a /"},
      {"P -2", "The 2bar operator is not allowed"},
      {"P 2 2", "3 fields are legal only in R & m3 cubic groups"},
      {"P mc", "3 fields are legal only in R & m3 cubic groups"},
      {"P 6 H", "3 fields are legal only in R & m3 cubic groups"},
      {"F -4 3 d", "Syntax error. Expected I-43d at this point."},
      {"A 4/m m m", "A or B centered tetragonal?   IMPOSSIBLE"},
      {"B 4", "A or B centered tetragonal?   IMPOSSIBLE"},
      {"P 6 2 3", "Either a 5-axis anywhere or a 3-axis in field 4"},
      {"P 5", "Either a 5-axis anywhere or a 3-axis in field 4"},
      {"P 2/5", "Either a 5-axis anywhere or a 3-axis in field 4"},
      {"Q 1", "Illegal character in the space group symbol"},
      {"P -7", "Illegal character in the space group symbol"},
      {"P 2_1", "Illegal character in the space group symbol"},
      // A rotation that does not keep the centred lattice.
      {"I 3", "Lattice S.R. found an error"},
      {"A 6/m", "Lattice S.R. found an error"},
      {"C 6", "Lattice S.R. found an error"},
      {"A m -3", "Lattice S.R. found an error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    // Each rejected symbol is run twice. With unit 6 it gives the two-line message; naxis set to 4
    // marks the rejection with either unit.
    Group g = interpret(c.symbol, 6);
    EXPECT_EQ(g.naxis, 4);
    EXPECT_EQ(g.out, " ****** Error processing symbol " + fixed(c.symbol, 20) + "\n" + errorline(c.text));
    // Silent without an error unit.
    Group s = interpret(c.symbol, 0);
    EXPECT_EQ(s.naxis, 4);
    EXPECT_EQ(s.out, "");
  }
}

TEST(SgroupListing, P21c) {
  Group g = interpret("P 21/c", 6);
  // The multiplicity is nsym × ncv, doubled when centric: here 2 × 1 × 2 = 4.
  EXPECT_EQ(g.out, lines({"",
                          " Space group P 21/c              ",
                          " The lattice is centric   primitive monoclinic    Laue symmetry 2/m   ",
                          "  Multiplicity of a general site is   4",
                          "  The unique axis is b",
                          "  The symmetry of the point 0,0,0 contains 1bar",
                          "",
                          " The equivalent positions are:",
                          "",
                          " ( 1)     X      Y      Z  ( 2)    -X  1/2+Y  1/2-Z ",
                          " "}));
}

TEST(SgroupListing, PMinus1AndP1) {
  EXPECT_EQ(interpret("P -1", 6).out, lines({"",
                                             " Space group P -1                ",
                                             " The lattice is centric   primitive triclinic     Laue symmetry 1bar  ",
                                             "  Multiplicity of a general site is   2",
                                             "  The symmetry of the point 0,0,0 contains 1bar",
                                             "",
                                             " The equivalent positions are:",
                                             "",
                                             " ( 1)     X      Y      Z ",
                                             " "}));
  // An acentric group prints no 1bar line; P 1 reports instead an origin that is arbitrary in all
  // three directions.
  EXPECT_EQ(interpret("P 1", 6).out, lines({"",
                                            " Space group P 1                 ",
                                            " The lattice is acentric   primitive triclinic     Laue symmetry 1bar  ",
                                            "  Multiplicity of a general site is   1",
                                            "  The location of the origin is arbitrary in xyz",
                                            "",
                                            " The equivalent positions are:",
                                            "",
                                            " ( 1)     X      Y      Z ",
                                            " "}));
}

TEST(SgroupListing, RMinus3cOnHexagonalAxes) {
  Group g = interpret("R -3 c", 6);
  // Multiplicity 6 × 3 × 2 = 36. Only the six operators are listed, not their centred copies.
  EXPECT_EQ(g.out, lines({"",
                          " Space group R -3 c              ",
                          " The lattice is centric  R-centered trigonal      Laue symmetry 3barm1",
                          "  Multiplicity of a general site is  36",
                          "  The symmetry of the point 0,0,0 contains 1bar",
                          "",
                          " The equivalent positions are:",
                          "",
                          " ( 1)     X      Y      Z  ( 2)    -Y     X-Y     Z  ( 3)    Y-X    -X      Z ",
                          " ( 4)    Y-X     Y  1/2+Z  ( 5)    -Y     -X  1/2+Z  ( 6)     X     X-Y 1/2+Z ",
                          " "}));
  // Hexagonal-axes R groups keep naxis -1, as in the accepted table.
  EXPECT_EQ(g.naxis, -1);
}

TEST(SgroupListing, FmMinus3m) {
  Group g = interpret("F m -3 m", 6);
  // 24 operators × 4 centring vectors × 2 for the centre give 192.
  EXPECT_EQ(g.out, lines({"",
                          " Space group F m -3 m            ",
                          " The lattice is centric  F-centered cubic         Laue symmetry m3m   ",
                          "  Multiplicity of a general site is 192",
                          "  The symmetry of the point 0,0,0 contains 1bar",
                          "",
                          " The equivalent positions are:",
                          "",
                          " ( 1)     X      Y      Z  ( 2)     Z      X      Y  ( 3)     Y      Z      X ",
                          " ( 4)     X      Y     -Z  ( 5)    -Z      X      Y  ( 6)     Y     -Z      X ",
                          " ( 7)    -Z      X     -Y  ( 8)    -Y     -Z      X  ( 9)     Y     -Z     -X ",
                          " (10)    -X      Y     -Z  (11)    -Z     -X      Y  (12)     X     -Y     -Z ",
                          " (13)     Y      X      Z  (14)     Z      Y      X  (15)     X      Z      Y ",
                          " (16)     Y      X     -Z  (17)    -Z      Y      X  (18)     X     -Z      Y ",
                          " (19)    -Z      Y     -X  (20)    -X     -Z      Y  (21)     X     -Z     -Y ",
                          " (22)    -Y      X     -Z  (23)    -Z     -Y      X  (24)     Y     -X     -Z ",
                          " "}));
  // Without the bar the inversion still follows from the mirrors.
  Group h = interpret("F m 3 m");
  // Without the bar the group is still centric and has the same operators.
  EXPECT_EQ(h.icent, 1);
  EXPECT_EQ(ops(h), ops(g));
}

TEST(SgroupListing, RejectedSymbolPrintsOnlyTheMessage) {
  // A symbol rejected before generation prints only the two message lines, with no listing.
  EXPECT_EQ(interpret("P 2 2", 6).out, lines({" ****** Error processing symbol P 2 2               ",
                                              " 3 fields are legal only in R & m3 cubic groups  "}));
}

TEST(SgroupListing, TranslationConflictIsReportedAfterTheListing) {
  // The two mirrors give a two-fold along a through the origin, the 21 one beside it.
  Group g = interpret("P 21 m m", 6);
  EXPECT_EQ(g.naxis, 4);
  EXPECT_EQ(g.out,
            lines({" Operator  4 generates Matrix  5 which has a translation conflict with matrix  4",
                   "  Matrix  5 is   1  0  0   0  1  0   0  0 -1 0.00 0.00 0.00     0.0",
                   "  Matrix  4 is   1  0  0   0  1  0   0  0 -1 0.50 0.00 0.00   864.0",
                   "",
                   " Space group P 21 m m            ",
                   " The lattice is acentric   primitive orthorhombic  Laue symmetry mmm   ",
                   "  Multiplicity of a general site is   4",
                   "  The location of the origin is arbitrary in x  ",
                   "",
                   " The equivalent positions are:",
                   "",
                   " ( 1)     X      Y      Z  ( 2) 1/2+X     -Y     -Z ",
                   " ( 3)     X     -Y      Z  ( 4) 1/2+X      Y     -Z ",
                   " ",
                   " ****** Error processing symbol P 21 m m            ",
                   " A translation conflict between operators        "}));
  // Silent callers see only the rejection.
  Group s = interpret("P 21 m m");
  EXPECT_EQ(s.naxis, 4);
  EXPECT_EQ(s.out, "");
  // Even when rejected, the interpreter still leaves the polar code it computed.
  EXPECT_EQ(s.ipolar, 1);
}

TEST(SgroupListing, NonGroupIsRejectedAfterTheListingNamingTheConflict) {
  // Sets of operators that are no group although generation found no conflict: the closure
  // check names the first pair in conflict (the operator built, in the slot after the stored
  // ones, against the stored one) before the listing, and rejects the symbol after it.
  struct Case {
    const char* symbol;
    std::vector<std::string> head;
  };
  const std::vector<Case> cases = {
      // Twice the screw translation is no lattice vector: the inversion's image of the
      // four-fold conflicts with it.
      {"C 41/a",
       {" Operator  2 generates Matrix  5 which has a translation conflict with matrix  2",
        "  Matrix  5 is   0 -1  0   1  0  0   0  0  1 0.75 0.25 0.75  1341.0",
        "  Matrix  2 is   0 -1  0   1  0  0   0  0  1 0.25 0.75 0.25   543.0"}},
      {"C 41 21 c",
       {" Operator  4 generates Matrix  9 which has a translation conflict with matrix  2",
        "  Matrix  9 is   0 -1  0   1  0  0   0  0  1 0.00 0.00 0.75     9.0",
        "  Matrix  2 is   0 -1  0   1  0  0   0  0  1 0.00 0.00 0.25     3.0"}},
      {"F -1 d d",
       {" Operator  4 generates Matrix  5 which has a translation conflict with matrix  2",
        "  Matrix  5 is   1  0  0   0 -1  0   0  0  1 0.75 0.75 0.75  1413.0",
        "  Matrix  2 is   1  0  0   0 -1  0   0  0  1 0.25 0.25 0.25   471.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    Group g = interpret(c.symbol, 6);
    EXPECT_EQ(g.naxis, 4);
    const std::string listing = lines(c.head) + "\n Space group " + fixed(c.symbol, 20);
    // Only the head is compared exactly. The rest of the listing varies by group; the rejection
    // text at the end is checked separately.
    EXPECT_EQ(g.out.compare(0, listing.size(), listing), 0) << g.out;
    std::string tail = " ****** Error processing symbol " + fixed(c.symbol, 20) + "\n" +
                       errorline("A translation conflict between operators");
    ASSERT_GE(g.out.size(), tail.size());
    EXPECT_EQ(g.out.substr(g.out.size() - tail.size()), tail);
    // The conflict lines come once, before the listing.
    EXPECT_EQ(g.out.find(" Operator ", 1), std::string::npos);
    // Without an error unit nothing is printed, conflict lines included.
    EXPECT_EQ(interpret(c.symbol).out, "");
  }
}

TEST(Sgprnt, EveryEntryIsWrittenAndCodesOutsideTheTablesShowERR) {
  // Three operators of an orthorhombic class: two on the first line, one on the second.
  SgOperators jrt{};
  // Rows are given row-major as in the comments and stored into the jrt[k][j][i] layout that opstr
  // reads.
  auto set = [&](int k, std::array<int, 9> rows, std::array<int, 3> t) {
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) jrt[k][j][i] = rows[3 * i + j];
      jrt[k][3][i] = t[i];
    }
  };
  set(0, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0});
  set(1, {-1, 1, 0, 0, 1, 0, 0, 0, -1}, {6, 3, 0});   // -x+y+1/2, y+1/4, -z
  set(2, {1, 1, 1, 0, -1, 0, 0, 0, 1}, {13, 0, 11});  // no text for the row nor the shift
  SgCentring cen{};
  int ipolar = -1;
  // The last argument is the unit; passing 0, as in the third call, prints nothing.
  std::string out = stdoutof([&] { sgprnt("P x", jrt, 3, 0, 0, 1, 3, ipolar, cen, 1, 6); });
  EXPECT_EQ(ipolar, 8);  // the third operator has R13 > 0
  EXPECT_NE(out.find("\n ( 1)     X      Y      Z  ( 2) 1/2Y-X 1/4+Y     -Z \n ( 3) ERRERR    -Y  ERR+Z \n \n"),
            std::string::npos)
      << out;
  // Out-of-range classes, lattices and polar codes print the marker too.
  set(0, {0, 0, 1, 1, 0, 0, 0, 1, 0}, {0, 0, 0});
  // The third and sixth arguments lie outside the class and lattice tables; the reported polar
  // code stays 8.
  out = stdoutof([&] { sgprnt("P y", jrt, 99, 0, 0, 9, 1, ipolar, cen, 1, 6); });
  EXPECT_EQ(ipolar, 8);
  EXPECT_NE(out.find(" The lattice is acentric ERRERR  Laue symmetry ERR   \n"), std::string::npos) << out;
  // Nothing printed without a unit, the polar code still set.
  set(0, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0});
  set(1, {-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 6, 0});
  // Even with no unit, ipolar is recomputed: 2 for this two-fold with a screw shift along y.
  EXPECT_EQ(stdoutof([&] { sgprnt("P 21", jrt, 2, 2, 0, 1, 2, ipolar, cen, 1, 0); }), "");
  EXPECT_EQ(ipolar, 2);
}

TEST(Sgerrs, TwoLinesForEveryNumber) {
  // The first line names the padded symbol; the second holds the text for number 1.
  EXPECT_EQ(stdoutof([] { sgerrs(fixed("P", 20), 1, 6); }),
            " ****** Error processing symbol P                   \n"
            " Less than 2 operator fields were found          \n");
  // Numbers without a text, and numbers outside the table, give a blank second line.
  for (int ier : {22, 24, 26, 27, 28, 30, -1, 1000}) {
    SCOPED_TRACE(ier);
    EXPECT_EQ(stdoutof([&] { sgerrs(fixed("P 1", 20), ier, 6); }),
              " ****** Error processing symbol P 1                 \n" + std::string(49, ' ') + "\n");
  }
  EXPECT_EQ(stdoutof([] { sgerrs(fixed("P", 20), 0, 6); }),
            " ****** Error processing symbol P                   \n" +
                errorline("Either a 5-axis anywhere or a 3-axis in field"));
}

TEST(Translate, CaseOfTheCharacterSet) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Letters that match a member of the set in either case take the set's case; other characters
  // are left as they are.
  const std::vector<Case> cases = {
      {" 42/N C M", " 42/n c m"},
      {" -3 M r", " -3 m R"},
      {" 21/C", " 21/c"},
      {" 1 21/A 1", " 1 21/a 1"},
      {" d -3 M", " d -3 m"},
      {" 63/m m c", " 63/m m c"},
      {" P F I H", " P F I H"},  // letters outside the set keep their case
  };
  for (const auto& c : cases) {
    std::string t = c.in;
    translate(t, "abcdmnR");
    EXPECT_EQ(t, c.out);
  }
  // Later characters of the set see the letter as already changed.
  std::string t = "A";
  // Each character of the set is applied in turn: 'a' first makes the letter lower case, then 'A'
  // makes it upper case again.
  translate(t, "aA");
  EXPECT_EQ(t, "A");
  // Only letters of the set count, whatever their distance in the character codes.
  t = "A";
  // In ASCII '!' is 32 codes below 'A', the same gap as between the two cases, yet it does not
  // match.
  translate(t, "!");
  EXPECT_EQ(t, "A");
}

namespace {

// Works on a scratch copy of a phase file. open() writes the keyed records and opens them for
// direct access with 82-byte records. TearDown closes the indexed file, keeping it, and then every
// unit.
struct Phase : ::testing::Test {
  test::ScratchDir dir{"sg"};
  int unit = 11;
  void open(const std::vector<std::pair<std::string, std::string>>& records) {
    test::writeexp("SG.EXP", records);
    OpenArgs a;
    a.file = "SG.EXP";
    a.status = "OLD";
    a.access = Access::Direct;
    a.recl = 82;
    // Status OLD requires that the file writeexp just wrote already exists.
    ASSERT_EQ(openunit(unit, a), 0);
  }
  void TearDown() override {
    closeisam(unit, "KEEP");
    closeall();
  }
};

}  // namespace

TEST_F(Phase, SymminpReadsAndInterpretsTheStoredSymbol) {
  // Each record is keyed "CRS" plus the phase number plus "  SG SYM", which is how symminp finds
  // phase n.
  open({{"CRS1  SG SYM", "  P 21/c"},
        // R of the rhombohedral axes in the twentieth column of the symbol.
        {"CRS2  SG SYM", "  R   -3    m        R"},
        {"CRS3  SG SYM", "  P 2 2"},
        {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
  SPGCOMIBlock grp;
  // The references read the block's fields after each call, so each check sees the latest symminp
  // result.
  const int &icent = grp.ICENT, &nsym = grp.NSYM, &latcen = grp.LATCEN, &ncv = grp.NCV, &laue = grp.ILAUE,
            &naxis = grp.NAXISX;
  const SgOperators& jrt = grp.JRT;
  // Filled with '#' so that an spg left unwritten would fail the comparison.
  std::string spg(20, '#');
  std::string out = stdoutof([&] { symminp(unit, 1, grp, spg); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(spg, fixed("P 21/c", 20));
  EXPECT_EQ(laue, 2);
  EXPECT_EQ(naxis, 2);
  EXPECT_EQ(icent, 1);
  EXPECT_EQ(nsym, 2);
  EXPECT_EQ(latcen, 1);
  EXPECT_EQ(ncv, 1);
  EXPECT_EQ(opstr(jrt, 1), "-x,y+1/2,-z+1/2");

  // The same block is reused; the second phase's values replace the first's.
  symminp(unit, 2, grp, spg);
  // Runs of blanks in the stored text collapse, giving "R -3 m R"; latcen 1 follows from
  // rhombohedral axes.
  EXPECT_EQ(spg, fixed("R -3 m R", 20));
  EXPECT_EQ(laue, 7);
  EXPECT_EQ(latcen, 1);

  // A rejected symbol is told by the unique axis alone, silently.
  out = stdoutof([&] { symminp(unit, 3, grp, spg); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(naxis, 4);
  EXPECT_EQ(spg, fixed("P 2 2", 20));
}

TEST_F(Phase, SymminpStopsWhenTheRecordIsMissing) {
  open({{"CRS1  SG SYM", "  P 21/c"}, {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
  SPGCOMIBlock grp;
  std::string spg(20, ' ');
  bool stopped = false;
  std::string out = stdoutof([&] {
    try {
      // Phase 4 has no record, so symminp prints the key it looked for and stops the run by
      // throwing StopRun.
      symminp(unit, 4, grp, spg);
    } catch (const StopRun&) {
      stopped = true;
    }
  });
  EXPECT_TRUE(stopped);
  EXPECT_EQ(out, " ISAM record with KEY = \"CRS4  SG SYM\" has problems.\n");
}

TEST(SgroupSteps, MinusHandling) {
  std::array<int, 4> f{18, 14, 0, 0};  // -3
  int ier = 0;
  // Code 18 is the minus sign and is moved after the digit that follows it: {18,14} becomes
  // {14,18}.
  sglpak(f, ier);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(f, (std::array<int, 4>{14, 18, 0, 0}));
  f = {18, 9, 0, 0};  // -m
  sglpak(f, ier);
  // A minus before the mirror code is refused with ier 4.
  EXPECT_EQ(ier, 4);
  f = {13, 12, 19, 2};  // 21/c stays
  ier = 0;
  // ier is reset here so that the check shows this call left it at 0.
  sglpak(f, ier);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(f, (std::array<int, 4>{13, 12, 19, 2}));
}

TEST(SgroupSteps, CentringVectors) {
  // Indexed by lattice code 1..7; entry 0 is unused.
  const int ncvs[8] = {1, 1, 2, 2, 2, 2, 4, 3};
  for (int lat = 1; lat <= 7; ++lat) {
    SgCentring cen;
    // Each vector is preset to 9 so the test can show that sglcen writes the first vector as the
    // origin.
    for (auto& v : cen) v = {9, 9, 9};
    int ncv = 0;
    sglcen(lat, cen, ncv);
    EXPECT_EQ(ncv, ncvs[lat]) << lat;
    EXPECT_EQ(cen[0], (std::array<float, 3>{0, 0, 0}));
  }
  SgCentring cen{};
  int ncv = 0;
  sglcen(3, cen, ncv);
  // For lattice code 3, the second vector is (1/2, 0, 1/2).
  EXPECT_EQ(cen[1], (std::array<float, 3>{0.5f, 0, 0.5f}));
  sglcen(7, cen, ncv);
  // Lattice code 7 gives vectors in thirds; this one has 2/3 components.
  EXPECT_FLOAT_EQ(cen[1][1], 2 / 3.0f);
  EXPECT_FLOAT_EQ(cen[2][0], 2 / 3.0f);
}

TEST(SgroupSteps, ProductRoundsToTwelfths) {
  SgWork rt{};
  sgrmat(0, rt, 1, 0, -1, 0, 1, 0, 0, 0, 0, 1);  // -y,x,z
  // Index 3 of a slot holds the float shift, with a fourth entry of 1.
  rt[0][3] = {0.75f, 0.1f, 0.25f, 1};
  sgrmat(0, rt, 2, 1, 0, 0, 0, 1, 0, 0, 0, 1);
  rt[1][3] = {1 / 6.0f, -0.25f, 0.3f, 1};
  // Slot 2 is the identity, so the shift is the sum of the two shifts, rounded to twelfths and
  // wrapped into 0..1. For x, 0.75 + 1/6 = 11/12; had slot 1's rotation acted on slot 2's shift, x
  // would instead be 0.75 + 0.25.
  sgmtml(rt, 1, 2, 3);  // slot 2 after slot 1
  EXPECT_FLOAT_EQ(rt[2][3][0], 11 / 12.0f);
  EXPECT_FLOAT_EQ(rt[2][3][1], 10 / 12.0f);  // 0.1 - 0.25 rounds to -2/12
  EXPECT_FLOAT_EQ(rt[2][3][2], 7 / 12.0f);   // 0.55 rounds to 7/12
  // Using the OperatorFlags weighting for -y,x,z: -3, then 9·(-3)+2 = -25, then 9·(-25)+4 = -221.
  EXPECT_EQ(rt[2][0][4], 0 * 81 + 2 * 9 + 4 - 3 * 81);  // rotation code of -y,x,z
  // Translation code of (11, 10, 7) twelfths: 11·144 + 10·12 + 7 = 1711.
  EXPECT_EQ(rt[2][1][4], 1584 + 120 + 7);
}

TEST(SgroupSteps, ConflictTestIgnoresReversedAxes) {
  // P 21 21 21: the generator -x,-y,z+1/2 against the stored -x+1/2,-y,z+1/2.
  SgWork rt{};
  sgrmat(0, rt, 1, -1, 0, 0, 0, -1, 0, 0, 0, 1);
  rt[0][3] = {0.5f, 0, 0.5f, 1};
  sgrmat(0, rt, 2, -1, 0, 0, 0, -1, 0, 0, 0, 1);
  rt[1][3] = {0, 0, 0.5f, 1};
  int ier = -1;
  // The shifts differ by 1/2 only along x, and x is reversed by -x, so moving the origin absorbs
  // the difference and no conflict is reported.
  EXPECT_EQ(stdoutof([&] { sgtrcf(4, rt, 2, 1, 1, 3, ier, 6); }), "");
  EXPECT_EQ(ier, 0);
  // Along z, which neither reverses, the same difference is a conflict unless it is centring.
  rt[1][3] = {0, 0, 0, 1};
  rt[1][1][4] = 0;
  // The printed code comes from this stored field, so it is set by hand to match: 864 + 6 stands
  // for (6, 0, 6) twelfths and prints as 870.0.
  rt[0][1][4] = 864 + 6;
  std::string out = stdoutof([&] { sgtrcf(4, rt, 2, 1, 1, 3, ier, 6); });
  // With 1/2 now along z as well, which the operator keeps, the difference cannot be absorbed and
  // ier is 18.
  EXPECT_EQ(ier, 18);
  EXPECT_EQ(out,
            " Operator  4 generates Matrix  2 which has a translation conflict with matrix  1\n"
            "  Matrix  2 is  -1  0  0   0 -1  0   0  0  1 0.00 0.00 0.00     0.0\n"
            "  Matrix  1 is  -1  0  0   0 -1  0   0  0  1 0.50 0.00 0.50   870.0\n");
  // I centring takes (1/2, 1/2, 1/2) away; C does not.
  rt[0][3] = {0.5f, 0.5f, 0.5f, 1};
  sgtrcf(4, rt, 2, 1, 5, 3, ier, 0);
  EXPECT_EQ(ier, 0);
  sgtrcf(4, rt, 2, 1, 4, 3, ier, 0);
  EXPECT_EQ(ier, 18);
}

TEST(SgroupSteps, OperatorFlags) {
  // Builds the row code that sgoprn takes: each row contributes 2·r1 + 3·r2 + 4·r3, combined in
  // base 9 and returned as a float.
  auto code = [](std::array<int, 9> r) {
    float c = 0;
    for (int i = 0; i < 3; ++i) c = 9 * c + 2 * r[3 * i] + 3 * r[3 * i + 1] + 4 * r[3 * i + 2];
    return c;
  };
  // The identity's code is 193, as traced in OperatorFlagsNamed; its negative gives flag 7.
  EXPECT_EQ(sgoprn(193), 0);
  EXPECT_EQ(sgoprn(-193), 7);
  EXPECT_EQ(sgoprn(code({1, 0, 0, 0, 1, 0, 0, 0, -1})), 1);    // x,y,-z
  EXPECT_EQ(sgoprn(code({1, -1, 0, 0, -1, 0, 0, 0, -1})), 3);  // x-y,-y,-z
  EXPECT_EQ(sgoprn(code({0, -1, 0, -1, 0, 0, 0, 0, 1})), 98);  // -y,-x,z
  EXPECT_EQ(sgoprn(code({0, 1, 0, 1, 0, 0, 0, 0, -1})), 99);   // y,x,-z
  EXPECT_EQ(sgoprn(code({0, 1, 0, -1, 1, 0, 0, 0, 1})), 16);   // y,-x+y,z
  EXPECT_EQ(sgoprn(code({0, 0, -1, 0, -1, 0, 1, 0, 0})), 23);  // -z,-y,x
  // A code that matches no operation, 0 included, gives -1.
  EXPECT_EQ(sgoprn(code({1, 1, 0, 0, 1, 0, 0, 0, 1})), -1);    // x+y,y,z: no such operation
  EXPECT_EQ(sgoprn(0), -1);
}
