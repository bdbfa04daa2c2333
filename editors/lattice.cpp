// Lattice parameters and their sigmas by Laue class, and the check of a phase's cell against
// the Laue class of its space group.
#include "editors/lattice.hpp"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "crystal/cell.hpp"
#include "crystal/spacegroup.hpp"
#include "editors/exprecord.hpp"
#include "editors/fitrecord.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "store/answers.hpp"
#include "store/isam.hpp"

namespace kvel {
namespace {

std::string reckey(std::string_view keyprfx, std::string_view name) { return fixed(keyprfx, 6) + std::string(name); }

// Three values of a record read (3F10.0); a missing record reads as zeros. False when the
// record is missing.
bool readthree(int unit, const std::string& key, std::array<float, 3>& v) {
  std::string text(68, ' ');
  const bool found = readexp(unit, key, text) == 0;
  v = {0, 0, 0};
  if (fmtread(text, "(3F10.0)", v) != 0) badrecord(key, text);
  return found;
}

// Three values with their refinement flag and damping, read (3F10.0,4X,A,I5). False when the
// record is missing.
bool readrefined(int unit, const std::string& key, std::array<float, 3>& v, std::string& flag, int& damp) {
  std::string text(68, ' ');
  const bool found = readexp(unit, key, text) == 0;
  v = {0, 0, 0};
  flag = " ";
  damp = 0;
  if (found && fmtread(text, "(3F10.0,4X,A,I5)", v, flag, damp) != 0) badrecord(key, text);
  return found;
}

// A volume the cell entry accepts: positive (not 0, not a failed root).
bool goodvolume(float vol) { return vol > 0 && std::isfinite(vol); }

// One question of a shrinking series: the prompt and the value it sets.
struct Ask {
  std::string prompt;
  float* value;
};

// Asks the questions in order, the first with type-ahead flag FIRSTFLAG, the others with 1.
void askall(const std::vector<Ask>& asks, int firstflag) {
  int flag = firstflag;
  for (const auto& a : asks) {
    redtrmr(a.prompt, flag, *a.value);
    flag = 1;
  }
}

// The unique axis 1-3 of a monoclinic group (b when the group holds none).
int uniqueaxis() { return SPGCOMI.NAXISX >= 1 && SPGCOMI.NAXISX <= 3 ? SPGCOMI.NAXISX : 2; }

// The cell last entered in the run, the default of a phase without a cell.
struct LastCell {
  std::array<float, 3> ABC{};
  std::array<float, 3> ANGLES{};
};
LastCell last;

const std::array<const char*, 3> cellangle = {"Alpha ", "Beta  ", "Gamma "};
const std::array<const char*, 3> sigmaangle = {"alpha ", "beta  ", "gamma "};

void printcell(const std::array<float, 3>& abc, const std::array<float, 3>& angles, float vol) {
  fmtwrite(6, "(' Lattice parameters are',/,5X,'a,b,c  =',3F10.6,/,5X,'angles =',3F10.3,/,5X,'volume =',F15.3)", abc,
           angles, vol);
}

// The texts of the cell records "ABC   ", "ANGLES" and "CELVOL".
struct CellRecords {
  std::string abc, angles, volume;
};

const char* const EDGES[3] = {"a", "b", "c"};

// The cell just entered as its records; false, after a line saying why, when it cannot be
// stored: an edge of 0 or less, or a value too wide for its field. A volume that is not
// positive is refused without a message.
bool storable(float vol, std::string_view flag, int damp, CellRecords& recs) {
  for (int i = 0; i < 3; ++i)
    if (!(last.ABC[i] > 0)) {
      say(std::string(" *** Lattice parameter ") + EDGES[i] + " must be greater than 0 - try again");
      return false;
    }
  if (!goodvolume(vol)) return false;
  int bad = fitfmt(recs.abc, "(3F10.6,4X,A,I5)", last.ABC, flag, damp);
  if (bad >= 0) {
    saynofit(std::string("Lattice parameter ") + EDGES[bad], " - try again");
    return false;
  }
  bad = fitfmt(recs.angles, "(3F10.4)", last.ANGLES);
  if (bad >= 0) {
    saynofit("Lattice parameter " + std::string(trimmed(sigmaangle[bad])), " - try again");
    return false;
  }
  if (fitfmt(recs.volume, "(F15.3)", vol) >= 0) {
    saynofit("The cell volume", " - try again");
    return false;
  }
  return true;
}

// Asks for the cell until it can be stored, giving its records and volume. A refused cell is
// not offered again: the next question's defaults are the values held before it.
void askcell(int unit, std::string_view keyprfx, std::string_view flag, int damp, float& vol, CellRecords& recs) {
  std::array<float, 6> rmten{};
  for (;;) {
    const LastCell before = last;
    getcell(unit, keyprfx, last.ABC, last.ANGLES);
    celvol(last.ABC, last.ANGLES, rmten, vol);
    if (storable(vol, flag, damp, recs)) return;
    last = before;
  }
}

// Writes the cell records; where the file cannot take those it lacks, none, after a line.
void writecell(int unit, std::string_view keyprfx, const CellRecords& recs) {
  const std::string keys[] = {reckey(keyprfx, "ABC   "), reckey(keyprfx, "ANGLES"), reckey(keyprfx, "CELVOL")};
  if (!roomfor(unit, keys, "the cell is left as it was")) return;
  writexp(unit, reckey(keyprfx, "ABC   "), recs.abc);
  writexp(unit, reckey(keyprfx, "ANGLES"), recs.angles);
  writexp(unit, reckey(keyprfx, "CELVOL"), recs.volume);
}

}  // namespace

void latparm(int unit, std::string_view keyprfx) {
  std::array<float, 6> rmten{};
  std::string flag(1, ' ');
  int damp = 0;
  float vol = 0;
  const std::string abckey = reckey(keyprfx, "ABC   ");
  std::array<float, 3> abc;
  if (!readrefined(unit, abckey, abc, flag, damp)) {
    CellRecords recs;
    askcell(unit, keyprfx, "N", 0, vol, recs);
    printcell(last.ABC, last.ANGLES, vol);
    writecell(unit, keyprfx, recs);
    return;
  }
  last.ABC = abc;
  fmtwrite(6, "(' Lattice parameters:',/,' a,b,c = ',3F12.6)", last.ABC);
  const std::string angkey = reckey(keyprfx, "ANGLES");
  if (!readthree(unit, angkey, last.ANGLES)) isamerr(unit, angkey, 1);
  fmtwrite(6, "(' alpha,beta,gamma = ',3F12.3)", last.ANGLES);
  float oldvol = 0;
  celvol(last.ABC, last.ANGLES, rmten, oldvol);
  CellRecords recs;
  askcell(unit, keyprfx, flag, damp, vol, recs);
  if (vol != oldvol) printcell(last.ABC, last.ANGLES, vol);
  writecell(unit, keyprfx, recs);
}

void getcell(int, std::string_view, std::array<float, 3>& abc, std::array<float, 3>& angles) {
  const int laue = SPGCOMI.ILAUE;
  const bool anyangle = laue <= 2 || laue == 6 || laue == 7 || laue > 14;
  say(anyangle ? " Enter real lattice parameters (Angstroms & degrees)"
               : " Enter real lattice parameters (Angstroms)");
  if (abc[0] > 0) say("        ( enter / if current values are OK )");
  float &a = abc[0], &b = abc[1], &c = abc[2];
  float &alpha = angles[0], &beta = angles[1], &gamma = angles[2];
  if (laue == 1) {
    askall({{"Enter a, b, c, alpha, beta and gamma", &a},
            {"Enter b, c, alpha, beta and gamma", &b},
            {"Enter c, alpha, beta and gamma", &c},
            {"Enter alpha, beta and gamma", &alpha},
            {"Enter beta and gamma", &beta},
            {"Enter gamma", &gamma}},
           0);
  } else if (laue == 2) {
    // The first prompt holds 23 characters; the later ones are its tails.
    const int axis = uniqueaxis();
    const std::string first = fixed(std::string("Enter a, b, c and ") + cellangle[axis - 1], 23);
    askall({{first, &a},
            {"Enter " + first.substr(9), &b},
            {"Enter " + first.substr(12), &c},
            {"Enter " + first.substr(18), &angles[axis - 1]}},
           0);
    for (int i = 1; i <= 3; ++i)
      if (i != axis) angles[i - 1] = 90.0f;
  } else if (laue == 3) {
    askall({{"Enter a, b and c", &a}, {"Enter b and c", &b}, {"Enter c", &c}}, 0);
    alpha = beta = gamma = 90.0f;
  } else if ((laue >= 4 && laue <= 5) || (laue >= 8 && laue <= 12)) {
    askall({{"Enter a and c", &a}, {"Enter c", &c}}, 0);
    b = a;
    alpha = beta = 90.0f;
    gamma = laue <= 5 ? 90.0f : 120.0f;
  } else if (laue == 13 || laue == 14) {
    askall({{"Enter a", &a}}, 0);
    b = c = a;
    alpha = beta = gamma = 90.0f;
  } else {
    askall({{"Enter a and alpha", &a}, {"Enter alpha", &alpha}}, 0);
    b = c = a;
    beta = gamma = alpha;
  }
}

void latsgma(int unit, std::string_view keyprfx) {
  std::array<float, 3> abcsig{};
  std::array<float, 3> angsig{};
  std::string flag(1, ' ');
  int damp = 0;
  if (!readrefined(unit, reckey(keyprfx, "ABCSIG"), abcsig, flag, damp)) {
    say(" All sigmas for lattice parameters = 0.00");
    abcsig = {0, 0, 0};
    angsig = {0, 0, 0};
  } else {
    fmtwrite(6, "(' Lattice parameter Sigmas:',/,' a,b,c = ',3F12.6)", abcsig);
    const std::string key = reckey(keyprfx, "ANGSIG");
    if (!readthree(unit, key, angsig)) isamerr(unit, key, 1);
    fmtwrite(6, "(' Sigma(alpha),Sigma(beta),Sigma(gamma) = ',3F12.3)", angsig);
  }
  // A refused sigma is not offered again: the next question's defaults are the sigmas held
  // before it.
  std::string abcrec, angrec;
  for (;;) {
    const std::array<float, 3> abcold = abcsig, angold = angsig;
    getclsg(unit, keyprfx, abcsig, angsig);
    int bad = fitfmt(abcrec, "(3F10.6,4X,A,I5)", abcsig, "N", 0);
    if (bad >= 0) {
      saynofit(std::string("Sigma(") + EDGES[bad] + ")", " - try again");
    } else {
      bad = fitfmt(angrec, "(3F10.4)", angsig);
      if (bad < 0) break;
      saynofit("Sigma(" + std::string(trimmed(sigmaangle[bad])) + ")", " - try again");
    }
    abcsig = abcold;
    angsig = angold;
    refused();
  }
  const std::string keys[] = {reckey(keyprfx, "ABCSIG"), reckey(keyprfx, "ANGSIG")};
  if (!roomfor(unit, keys, "the cell sigmas are left as they were")) return;
  writexp(unit, reckey(keyprfx, "ABCSIG"), abcrec);
  writexp(unit, reckey(keyprfx, "ANGSIG"), angrec);
}

void getclsg(int unit, std::string_view keyprfx, std::array<float, 3>& abcsig, std::array<float, 3>& angsig) {
  // The prompts follow the phase's own group: the group interpreted last in the run may be
  // another phase's. Only a phase without a stored symbol keeps the last group.
  std::string text(68, ' ');
  const bool stored = readexp(unit, reckey(keyprfx, "SG SYM"), text) == 0;
  if (stored || SPGCOMI.ILAUE <= 0) {
    fassign(SPGCHRI.SPG, cols(text, 3, 22));
    SgWork rt{};
    sgroup(SPGCHRI.SPG, SPGCOMI, 0, 0, rt);
  }
  say(" Enter real lattice parameter Sigmas (Angstroms & degrees)");
  say("        ( enter / if current values are OK )");
  const int laue = SPGCOMI.ILAUE;
  float &a = abcsig[0], &b = abcsig[1], &c = abcsig[2];
  float &alpha = angsig[0], &beta = angsig[1], &gamma = angsig[2];
  if (laue == 1) {
    askall({{"Enter Sigmas for a, b, c, alpha, beta and gamma", &a},
            {"Enter Sigmas for b, c, alpha, beta and gamma", &b},
            {"Enter Sigmas for c, alpha, beta and gamma", &c},
            {"Enter Sigmas for alpha, beta and gamma", &alpha},
            {"Enter Sigmas for beta and gamma", &beta},
            {"Enter Sigmas for gamma", &gamma}},
           1);
  } else if (laue == 2) {
    // The first prompt holds 34 characters; the later ones are its tails.
    const int axis = uniqueaxis();
    const std::string first = fixed(std::string("Enter Sigmas for a, b, c and ") + sigmaangle[axis - 1], 34);
    askall({{first, &a}, {"Enter Sigmas for " + first.substr(20), &b}, {"Enter Sigmas for " + first.substr(23), &c}},
           1);
    for (int i = 1; i <= 3; ++i)
      if (i != axis) angsig[i - 1] = 0.0f;
    askall({{"Enter Sigmas for " + first.substr(29), &angsig[axis - 1]}}, 1);
  } else if (laue == 3) {
    askall({{"Enter Sigmas for a, b and c", &a}, {"Enter Sigmas for b and c", &b}, {"Enter Sigmas for c", &c}}, 1);
    alpha = beta = gamma = 0.0f;
  } else if ((laue >= 4 && laue <= 5) || (laue >= 8 && laue <= 12)) {
    askall({{"Enter Sigmas for a and c", &a}, {"Enter Sigmas for c", &c}}, 1);
    b = a;
    alpha = beta = gamma = 0.0f;
  } else if (laue == 13 || laue == 14) {
    askall({{"Enter Sigma(a)", &a}}, 1);
    b = c = a;
    alpha = beta = gamma = 0.0f;
  } else {
    askall({{"Enter Sigma(a) and Sigma(alpha)", &a}, {"Enter Sigma(alpha)", &alpha}}, 1);
    b = c = a;
    beta = gamma = alpha;
  }
}

void latchek(int unit, int& ierr, std::string_view keyprfx) {
  ierr = 0;
  std::array<float, 3> abc;
  std::array<float, 3> angles;
  readthree(unit, reckey(keyprfx, "ABC   "), abc);
  readthree(unit, reckey(keyprfx, "ANGLES"), angles);
  std::array<float, 6> rm{};
  float vol = 0;
  celvol(abc, angles, rm, vol);

  const float t = 1.0E-6f;
  auto match = [t](float x, float y) { return std::fabs(x - y) <= t; };
  auto zero = [t](float x) { return std::fabs(x) <= t; };
  const float a = rm[0], b = rm[1], c = rm[2], d = rm[3], e = rm[4], f = rm[5];
  const int laue = SPGCOMI.ILAUE;
  const int naxis = SPGCOMI.NAXISX;

  auto distort = [] { say(" You may have to manually distort your lattice before refinement"); };
  auto refuse = [&ierr] {
    say(" You cannot proceed under these conditions - ");
    say(" enter more appropriate lattice parameters and/or space group");
    ierr = 1;
  };

  const bool orthogonal = zero(d) && zero(e) && zero(f);
  if (orthogonal && match(a, b) && match(a, c)) {
    say(" Lattice symmetry is cubic");
    if (laue >= 13) {
      say(" Space group symmetry is cubic");
    } else {
      say(" Space group symmetry is lower than cubic");
      distort();
    }
  } else if (orthogonal && match(a, b)) {
    say(" Lattice symmetry is tetragonal");
    if (laue <= 3) {
      say(" Space group symmetry is lower than tetragonal");
      distort();
    } else if (laue <= 5) {
      say(" Space group symmetry is tetragonal");
    } else {
      say(" Space group symmetry is higher than tetragonal");
      refuse();
    }
  } else if (orthogonal) {
    say(" Lattice symmetry is orthorhombic");
    if (laue <= 2) {
      say(" Space group symmetry is lower than orthorhombic");
      distort();
    } else if (laue == 3) {
      say(" Space group symmetry is orthorhombic");
    } else {
      say(" Space group symmetry is higher than orthorhombic");
      refuse();
    }
  } else if (match(a, b) && match(a, d)) {
    say(" Lattice is hexagonal/trigonal");
    if (laue == 1 || (laue == 2 && naxis == 3)) {
      say(" Space group symmetry is lower than hexagonal/trigonal");
      distort();
    } else if (laue >= 8 && laue <= 12) {
      say(" Space group symmetry is hexagonal/trigonal");
    } else {
      say(" Space group symmetry is not consistent with hexagonal/trigonal lattice");
      refuse();
    }
  } else if (match(a, b) && match(a, c) && match(d, e) && match(d, f)) {
    say(" Lattice symmetry is rhombohedral");
    if (laue == 1) {
      say(" Space group symmetry is lower than rhombohedral");
      distort();
    } else if (laue == 6 || laue == 7) {
      say(" Space group symmetry is rhombohedral");
    } else {
      say(" Space group symmetry is not consistent with rhombohedral lattice");
      refuse();
    }
  } else {
    int axis = 0;
    if (zero(d) && zero(e))
      axis = 1;
    else if (zero(d) && zero(f))
      axis = 2;
    else if (zero(e) && zero(f))
      axis = 3;
    if (axis != 0) {
      say(" Lattice symmetry is monoclinic");
      if (laue == 2 && naxis == axis) {
        say(" Space group symmetry is monoclinic");
      } else if (laue == 2) {
        say(" Unique axis not properly defined");
        refuse();
      } else if (laue == 1) {
        say(" Space group symmetry is lower than monoclinic lattice");
        distort();
      } else {
        say(" Space group symmetry is higher than monoclinic lattice");
        refuse();
      }
    } else {
      say(" Lattice is triclinic");
      if (laue == 1) {
        say(" Space group symmetry is triclinic");
      } else {
        say(" Space group symmetry is higher than triclinic lattice");
        refuse();
      }
    }
  }
}

}  // namespace kvel
