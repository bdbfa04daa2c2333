#include "store/atomdata.hpp"

#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/environment.hpp"
#include "store/isam.hpp"

namespace kvel {

const std::array<std::string_view, NELEM> ELEMSYM = {
    " H", " D", " T", "HE", "LI", "BE", " B", " C", " N", " O", " F", "NE", "NA", "MG", "AL", "SI", " P",
    " S", "CL", "AR", " K", "CA", "SC", "TI", " V", "CR", "MN", "FE", "CO", "NI", "CU", "ZN", "GA", "GE",
    "AS", "SE", "BR", "KR", "RB", "SR", " Y", "ZR", "NB", "MO", "TC", "RU", "RH", "PD", "AG", "CD", "IN",
    "SN", "SB", "TE", " I", "XE", "CS", "BA", "LA", "CE", "PR", "ND", "PM", "SM", "EU", "GD", "TB", "DY",
    "HO", "ER", "TM", "YB", "LU", "HF", "TA", " W", "RE", "OS", "IR", "PT", "AU", "HG", "TL", "PB", "BI",
    "PO", "AT", "RN", "FR", "RA", "AC", "TH", "PA", " U", "NP", "PU", "AM", "CM", "BK", "CF"};

namespace {

int atunit = 0;  // unit of the atomic data file last time: where the next unit search starts

bool isletter(char c) { return c >= 'A' && c <= 'Z'; }

// TYPE up to and including its first blank (the whole of it when it has none).
std::string tohblank(std::string_view type) {
  std::size_t b = type.find(' ');
  return std::string(b == std::string_view::npos ? type : type.substr(0, b + 1));
}

void improper(std::string_view type, int& ierr) {
  fmtwrite(6, "(A)", " **** Atom type " + tohblank(type) + " improperly given ****");
  ierr = 1;
}

[[noreturn]] void badfile(const std::string& file, std::string_view why) {
  fmtwrite(6, "(A)", " *** ERROR - atomic data file " + file + ": " + std::string(why));
  stop();
}

// The atomic number of columns 1-2 of an atomic data line (blank = 0).
int linenumber(const std::string& file, int lineno, std::string_view line) {
  int z = 0;
  if (fmtread(line, "(I2)", z) != 0)
    badfile(file, "line " + std::to_string(lineno) + " does not begin with an atomic number");
  return z;
}

// An atom type taken apart: element symbol (two characters), its entry in ELEMSYM and atomic
// number, and the keys of its X-ray and neutron lines in the atomic data file.
struct AtomType {
  std::string sym;
  int entry = 0;
  int z = 0;
  std::string xkey, nkey;
};

// The lines of one element's block that the loader holds.
struct ElementBlock {
  std::array<std::string, MAXATLIN> lines;
  int n = 0;
};

// Symbol and keys of TYPE; false (IERR 1, a message printed) for an improper type or an
// unknown element.
bool atomkeys(std::string_view type, AtomType& a, int& ierr) {
  std::string typ = fixed(type, 8);

  // Element symbol: the leading letters, at most two; one letter is right-justified.
  int nlet = 0;
  while (nlet < 2 && isletter(typ[nlet])) ++nlet;
  if (nlet == 0) {
    improper(type, ierr);
    return false;
  }
  const std::string sym = nlet == 2 ? typ.substr(0, 2) : " " + typ.substr(0, 1);

  int entry = 0;
  for (int e = 1; e <= NELEM; ++e)
    if (ELEMSYM[e - 1] == sym) {
      entry = e;
      break;
    }
  if (entry == 0) {
    fmtwrite(6, "(A)", " **** Unknown element symbol " + sym + " ****");
    ierr = 1;
    return false;
  }
  const int z = entry <= 3 ? 1 : entry - 2;

  // Keys of the atomic data lines: X-ray (atom, ion or valence form) and neutron (isotope).
  std::string xkey, nkey;
  if (entry <= 3) {
    xkey = " 1  H       ";
    nkey = entry == 1 ? " 1  H_      " : entry == 2 ? " 1  H_2     " : " 1  H_3     ";
  } else {
    xkey = fixed(fmt("(I2,1X,A)", z, sym), 12);
    nkey = fixed(xkey.substr(0, 5) + "_", 12);
  }
  std::size_t us = typ.find('_');
  if (us != std::string::npos) nkey = fixed(nkey.substr(0, 6) + std::string(trimmed(typ.substr(us + 1))), 12);

  // A character after the symbol, before the type's first blank (the symbol has none).
  if (typ[nlet] != ' ') {
    char c = typ[nlet];
    if (c == 'V' && sym == "SI") {
      setcols(xkey, 6, 12, "V");
    } else if (c == '+' || c == '-') {
      setcols(xkey, 6, 12, typ.substr(nlet, 2));
    } else if (c != '_') {
      improper(type, ierr);
      return false;
    }
  }
  a = AtomType{sym, entry, z, xkey, nkey};
  return true;
}

// Reads the block of the element from the atomic data file; false (IERR 1, a message
// printed) when it holds more lines than the loader does. A file that cannot be opened or
// read, or holds no complete block for the element, stops the run.
bool elementblock(const AtomType& a, ElementBlock& block, int& ierr) {
  std::string kvel(255, ' ');
  if (kvgetenv("kvel", kvel) == 0) stop("ERROR - Environment variable KVEL is undefined");
  std::string file = std::string(trimmed(kvel)) + "/data/atmdata.dat";

  getunit(atunit);
  OpenArgs args;
  args.file = file;
  args.status = "OLD";
  args.readonly = true;
  int st = openunit(atunit, args);
  if (st != 0) badfile(file, "cannot be opened: " + ioreason(st));

  // The element's block: the lines after its heading and the first line of the next block.
  auto& lines = block.lines;
  int& n = block.n;
  int lineno = 0;
  bool heading = false, ended = false, overflow = false;
  std::string line;
  while ((st = readtext(atunit, line)) == 0) {
    ++lineno;
    int lz = linenumber(file, lineno, line);
    if (!heading) {
      heading = lz == a.z;
      continue;
    }
    if (n == MAXATLIN) {
      overflow = true;
      break;
    }
    lines[n++] = fixed(line, 80);
    if (lz != a.z) {
      ended = true;
      break;
    }
  }
  closeunit(atunit);
  if (overflow) {
    fmtwrite(6, "(A)", " **** The atomic data of element " + a.sym + " hold more than " +
                           std::to_string(MAXATLIN - 1) + " lines in " + file + " ****");
    ierr = 1;
    return false;
  }
  if (st == IOLONG)
    badfile(file, "line " + std::to_string(lineno + 1) + " is longer than " + std::to_string(LINEMAX) + " characters");
  if (st > 0) badfile(file, "line " + std::to_string(lineno + 1) + " cannot be read: " + ioreason(st));
  if (!ended)
    badfile(file, heading ? "it ends inside the block of element " + a.sym
                          : "it holds no block for element " + a.sym);
  return true;
}

// Writes the " AFAC " records of the atom type from the element's block: IERR 0 and SIZE, or
// IERR 1 (a message printed) when its X-ray or neutron data are missing.
void writeafac(int unit, const AtomType& a, const ElementBlock& block, int& ierr, std::string& size,
               std::vector<std::pair<std::string, std::string>>* recs) {
  auto put = [unit, recs](const std::string& key, const std::string& text) {
    if (recs != nullptr)
      recs->emplace_back(key, text);
    else
      writexp(unit, key, text);
  };
  const std::span<const std::string> lines = block.lines;
  const int n = block.n;
  const std::string& xkey = a.xkey;
  const std::string& nkey = a.nkey;
  std::string data(68, ' ');
  if (readatdat(lines, n, xkey, data) != 0) {
    fmtwrite(6, "(A)", " **** No X-ray scattering factors available for " + xkey.substr(3, 4) + "****");
    ierr = 1;
    return;
  }
  const std::string afac = " AFAC " + a.sym;
  put(afac + xkey.substr(5, 4), data);

  if (readatdat(lines, n, nkey, data) != 0) {
    fmtwrite(6, "(A)", " **** No neutron data available for isotope " + nkey.substr(3, 6) + " ****");
    ierr = 1;
    return;
  }
  // Deuterium and tritium name their neutron record without the isotope digit, which is the
  // key the atom-type readers look for.
  put(afac + (a.entry <= 3 && a.entry > 1 ? std::string("_   ") : nkey.substr(5, 4)), data);

  if (readatdat(lines, n, xkey.substr(0, 8) + "M   ", data) == 0) put(afac + xkey.substr(5, 2) + " M", data);
  if (readatdat(lines, n, xkey.substr(0, 8) + "N   ", data) == 0) put(afac + xkey.substr(5, 2) + " N", data);

  for (std::string_view what : {"XAB", "XF1", "XF2"}) {
    readatdat(lines, n, nkey.substr(0, 6) + std::string(what) + "   ", data);
    put(afac + "_" + std::string(what), data);
  }
  readatdat(lines, n, nkey.substr(0, 6) + "SIZ   ", data);
  put(afac + "_SIZ", data);
  fassign(size, data.substr(0, 53));
  ierr = 0;
}

}  // namespace

int readatdat(std::span<const std::string> lines, int n, std::string_view key, std::string& data) {
  std::string k = fixed(key, 12);
  for (int i = 0; i < n && i < static_cast<int>(lines.size()); ++i) {
    if (fixed(lines[i], 12) == k) {
      fassign(data, cols(fixed(lines[i], 80), 13, 80));
      return 0;
    }
  }
  fassign(data, "");
  return 1;
}

void redsctf(int unit, std::string_view type, int& ierr, std::string& size,
             std::vector<std::pair<std::string, std::string>>* recs) {
  AtomType a;
  if (!atomkeys(type, a, ierr)) return;
  ElementBlock block;
  if (!elementblock(a, block, ierr)) return;
  writeafac(unit, a, block, ierr, size, recs);
}

}  // namespace kvel
