// The unit-cell composition editor and the registration of atom types.
#include "editors/composition.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "crystal/atomtype.hpp"
#include "crystal/cell.hpp"
#include "editors/exprecord.hpp"
#include "editors/fitrecord.hpp"
#include "editors/formfactor.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "store/answers.hpp"
#include "store/atomdata.hpp"
#include "store/isam.hpp"
#include "store/keys.hpp"
#include "store/terminal.hpp"

namespace kvel {
namespace {

// The composition listed last and the cell volume of its phase: they live for the whole run,
// so the numbers of the last listing are the defaults of the next questions.
struct Composition {
  std::array<std::string, MAXATYP> ATYP;
  std::array<float, MAXATYP> ANUM{};
  int NTYP = 0;
  float VOL = 0.0f;
  Composition() { ATYP.fill(std::string(8, ' ')); }
};
Composition comp;

const std::string NATYPKEY = " EXPR  NATYP";

std::string slotkey(int slot) { return fmt("(A,I2)", " EXPR ATYP", slot); }

// Records of a registration planned but not written yet, each key once with its last text, in
// the order first planned. The composition editor registers its new types through one, so
// that nothing reaches the file before it knows the file can hold the whole change.
using Pending = PlannedRecords;

// Writes the record KEY, or plans it in PEND when there is one.
void putrec(int unit, Pending* pend, const std::string& key, const std::string& text) {
  if (pend == nullptr)
    writexp(unit, key, text);
  else
    plan(*pend, key, text);
}

int readnatyp(int unit, const Pending* pend) {
  std::string text(68, ' ');
  if (readplanned(unit, pend, NATYPKEY, text) != 0) return 0;
  int n = 0;
  if (fmtread(text, "(I5)", n) != 0) badrecord(NATYPKEY, text);
  return n;
}

// One registered type: name (columns 3-10), atom count (11-15) and size data (16-68).
struct TypeSlot {
  std::string name = std::string(8, ' ');
  int count = 0;
  std::string size = std::string(53, ' ');
};

bool readslot(int unit, int slot, TypeSlot& s, const Pending* pend = nullptr) {
  std::string text(68, ' ');
  const std::string key = slotkey(slot);
  if (readplanned(unit, pend, key, text) != 0) return false;
  fassign(s.name, cols(text, 3, 10));
  fassign(s.size, cols(text, 16, 68));
  if (fmtread(cols(text, 11, 15), "(I5)", s.count) != 0) badrecord(key, text);
  return true;
}

void writeslot(int unit, int slot, const TypeSlot& s, Pending* pend) {
  putrec(unit, pend, slotkey(slot), fmt("(2X,A,I5,A)", s.name, s.count, s.size));
}

bool special(std::string_view type) { return type.size() >= 2 && type[0] == 'Q' && type[1] != ' '; }

void newtype(std::string& type) {
  redtrmc("Enter new atom type", 0, type);
  upcase(type);
  regname(type);
}

// The flat form-factor table of a new special type: f = 1.0 at sin(theta)/lambda 0.0 and 2.0.
void flattable(int unit, std::string_view type, Pending* pend) {
  const std::string t4 = fixed(type, 4);
  const std::string count = " FFX  " + t4 + "  ";
  std::string text(68, ' ');
  if (readplanned(unit, pend, count, text) == 0) return;
  putrec(unit, pend, count, "    2");
  putrec(unit, pend, " FFX  " + t4 + " 1", "     1.0     1.0");
  putrec(unit, pend, " STLX " + t4 + " 1", "     0.0     2.0");
}

// What typins does, its records planned in PEND when there is one.
void typreg(int unit, std::string& type, int nchg, Pending* pend);

std::string frmlkey(std::string_view prefix, int r) { return fmt("(A,A,I1)", prefix, " FRML", r); }

// The text of " FRML" record R: the types 4(R-1)+1 to 4R of the first NTYP of the composition
// (blank for none). Returns -1, or the index of the first type whose number does not fit its
// field.
int frmlrecord(int r, int ntyp, std::string& text) {
  std::vector<FOut> v;
  const int first = 4 * (r - 1);
  for (int i = first; i < std::min(4 * r, ntyp); ++i) {
    fdetail::add(v, comp.ATYP[i]);
    fdetail::add(v, comp.ANUM[i]);
  }
  std::vector<std::string> recs;
  const int bad = fitrecords("(4(A,F8.2))", v, recs);
  if (bad >= 0) return first + bad / 2;
  text = recs.empty() ? std::string() : recs[0];
  return -1;
}

// The composition's count " ATYPS" and its " FRML" records, four types a record (one blank
// record for none), all or none: a number that fits no form of its field (one read from the
// file, not asked) is named with its record, and nothing is written; so also where the file
// cannot take the records added, those of the new types' registration in PEND counted too. The
// registration is written first, then the composition. False then, with nothing written.
bool writefrml(int unit, std::string_view prefix, const Pending& pend) {
  const int nrec = std::max((comp.NTYP - 1) / 4 + 1, 1);
  std::vector<std::string> texts(static_cast<std::size_t>(nrec));
  for (int r = 1; r <= nrec; ++r) {
    const int bad = frmlrecord(r, comp.NTYP, texts[static_cast<std::size_t>(r - 1)]);
    if (bad < 0) continue;
    say(" *** ERROR - The record \"" + frmlkey(prefix, r) + "\" cannot be written: the number of " +
        std::string(trimmed(comp.ATYP[static_cast<std::size_t>(bad)])) +
        " atoms fits no form of its field; the composition is left as it was");
    return false;
  }
  std::vector<std::string> keys;
  for (const auto& rec : pend) keys.push_back(rec.first);
  keys.push_back(std::string(prefix) + " ATYPS");
  for (int r = 1; r <= nrec; ++r) keys.push_back(frmlkey(prefix, r));
  if (!roomfor(unit, keys, "the composition is left as it was")) return false;
  writeplanned(unit, pend);
  writexp(unit, std::string(prefix) + " ATYPS", fmt("(I5)", comp.NTYP));
  for (int r = 1; r <= nrec; ++r) writexp(unit, frmlkey(prefix, r), texts[static_cast<std::size_t>(r - 1)]);
  return true;
}

// The number of atoms of type I; a number too wide for its field is asked again on a new line.
void asknumber(int i) {
  askstorable("How many " + comp.ATYP[i] + "atoms are in" + " the unit cell?", 1, comp.ANUM[i],
              "The number of " + std::string(trimmed(comp.ATYP[i])) + " atoms", [i] {
                std::string text;
                return frmlrecord(i / 4 + 1, i + 1, text) < 0;
              });
}

int findtype(std::string_view type) {
  for (int i = 0; i < comp.NTYP; ++i)
    if (feq(comp.ATYP[i], type)) return i;
  return -1;
}

// Reads the composition of the phase of PREFIX into C (the first NTYP names and numbers);
// false when the phase has no " ATYPS" record.
bool readcomp(int unit, std::string_view prefix, Composition& c) {
  std::string text(68, ' ');
  const std::string nkey = std::string(prefix) + " ATYPS";
  if (readexp(unit, nkey, text) != 0) return false;
  int ntyp = 0;
  if (fmtread(text, "(I5)", ntyp) != 0 || ntyp < 0 || ntyp > MAXATYP) badrecord(nkey, text);
  c.NTYP = ntyp;
  // Four types a record: no record is read for an empty composition.
  for (int r = 1; r <= (ntyp + 3) / 4; ++r) {
    const std::string key = frmlkey(prefix, r);
    readexp(unit, key, text);
    std::array<std::string, 4> names;
    names.fill(std::string(8, ' '));
    std::array<float, 4> nums{};
    if (fmtread(text, "(4(A,F8.0))", names[0], nums[0], names[1], nums[1], names[2], nums[2], names[3], nums[3]) != 0)
      badrecord(key, text);
    for (int j = 0; j < 4 && 4 * (r - 1) + j < ntyp; ++j) {
      c.ATYP[4 * (r - 1) + j] = names[j];
      c.ANUM[4 * (r - 1) + j] = nums[j];
    }
  }
  return true;
}

// What a composition gives: formula weight, F(000) for neutrons and X-rays, the density and
// the seven absorption coefficients (the density and the absorption depend on the cell volume).
struct CompSums {
  float fw = 0.0f, f000n = 0.0f, f000x = 0.0f, density = 0.0f;
  std::array<float, 7> absco{};
};

CompSums compsums(int unit, const Composition& c, float vol) {
  CompSums s;
  for (int i = 0; i < c.NTYP; ++i) {
    float weight = 0.0f, blen = 0.0f, g = 0.0f;
    std::array<float, 9> ffac{}, j0{}, j2{};
    std::array<float, 10> xan{};
    std::array<float, 7> absc{};
    rdtypdt(unit, c.ATYP[i], weight, blen, ffac, xan, absc, j0, j2, g);
    const float n = c.ANUM[i];
    s.fw += n * weight;
    s.f000n += n * blen;
    s.f000x += n * (ffac[0] + ffac[2] + ffac[4] + ffac[6] + ffac[8]);
    // Without a cell there is no volume to spread the absorption over: the values stay 0.
    if (vol > 0.0f)
      for (int j = 0; j < 7; ++j) s.absco[j] += n * absc[j] / vol;
  }
  s.density = vol > 0.0f ? s.fw / (vol * 0.60228f) : 0.0f;
  return s;
}

// Writes the records of the values of S: " F000 " when F000 is set, "DENSTY" and " ABSCO".
// A value too wide for its record leaves no record, so that none holds an old value. Where the
// file cannot take the records added, none is written or deleted.
void storesums(int unit, std::string_view prefix, const CompSums& s, bool f000) {
  struct Rec {
    std::string key, text, what;
    int bad;
  };
  std::vector<Rec> recs;
  static const char* const f000names[2] = {"F(000) neutrons", "F(000) xrays"};
  std::string rec;
  int bad = 0;
  if (f000) {
    bad = fitfmt(rec, "(2F10.3)", s.f000n, s.f000x);
    recs.push_back({std::string(prefix) + " F000 ", rec, bad < 0 ? "" : f000names[bad], bad});
  }
  bad = fitfmt(rec, "(F10.3)", s.density);
  recs.push_back({std::string(prefix) + "DENSTY", rec, "The density", bad});
  bad = fitfmt(rec, "(7F9.2)", s.absco);
  recs.push_back({std::string(prefix) + " ABSCO", rec, "Absorption coefficient " + std::to_string(bad + 1), bad});
  std::vector<std::string> keys;
  for (const auto& r : recs)
    if (r.bad < 0) keys.push_back(r.key);
  if (!roomfor(unit, keys, "the F(000), density and absorption records are left as they were")) return;
  for (const auto& r : recs) {
    if (r.bad < 0) {
      writexp(unit, r.key, r.text);
      continue;
    }
    saynofit(r.what, " - not stored");
    readexp(unit, r.key, std::string("DELETE"));
  }
}

// Command L: reads the phase's composition, lists it, and computes and writes F(000), the
// density and the absorption coefficients.
void listcomp(int unit, int iphas, std::string_view prefix) {
  if (!readcomp(unit, prefix, comp)) {
    say(" Unit cell contents not known");
    comp.NTYP = 0;
    return;
  }
  const int ntyp = comp.NTYP;
  if (ntyp == 0) return;

  say(fmt("(A,I1,A)", " Unit cell contents for phase ", iphas, ":"));
  std::vector<FOut> v;
  for (int i = 0; i < ntyp; ++i) {
    fdetail::add(v, comp.ATYP[i]);
    fdetail::add(v, comp.ANUM[i]);
  }
  fmtwriterecords(6, fmtrecords("(4(1X,A,F8.2))", v));

  const CompSums s = compsums(unit, comp, comp.VOL);
  fmtwrite(6, "(A,F8.2,15X,A,F10.2)", " F(000) neutrons =", s.f000n, "Formula weight =", s.fw);
  fmtwrite(6, "(A,F8.2,15X,A,F11.3)", " F(000) xrays    =", s.f000x, "The density is ", s.density);
  fmtwrite(6, "(A,5F7.2)", "   X-Ray Abs. Coefs. ", s.absco[0], s.absco[1], s.absco[2], s.absco[3], s.absco[4]);
  fmtwrite(6, "(A,F9.2,A,F7.2,A)", " Neutron Abs. Coef.", s.absco[5], " +", s.absco[6], " Lambda");
  storesums(unit, prefix, s, true);
}

// Command C: the composition entered anew, type by type, until a blank name or the 36th type.
void changecomp(int unit, std::string_view prefix) {
  const Composition before = comp;
  Pending pend;
  int n = 0;
  for (;;) {
    std::string name(8, ' ');
    redtrmc(fmt("(A,I2,A)", "Enter atom type for type(", n + 1, ") (<CR> to quit)"), 1, name);
    if (lentrim(name) == 0) break;
    upcase(name);
    typreg(unit, name, 0, &pend);
    comp.ATYP[n] = name;
    asknumber(n);
    ++n;
    if (n == MAXATYP) {
      say(" No more atom types can be entered");
      break;
    }
  }
  comp.NTYP = n;
  if (!writefrml(unit, prefix, pend)) comp = before;
}

// Command E: the number of one type changed, or a new type appended.
void editcomp(int unit, std::string_view prefix) {
  std::string name(8, ' ');
  redtrmc("Enter atom type and number in the unit cell", 1, name);
  upcase(name);
  if (lentrim(name) == 0) return;
  const Composition before = comp;
  Pending pend;
  int i = findtype(name);
  if (i < 0) {
    if (comp.NTYP >= MAXATYP) {
      say(" No more atom types can be entered");
      return;
    }
    std::string yes(1, ' ');
    redtrmc("Insert new atom type " + name + "? (Y,<N>)", 1, yes);
    upcase(yes);
    if (yes != "Y") return;
    // The composition names the type as it was registered; a name the registration changed
    // into one the composition already has changes that type's number.
    typreg(unit, name, 0, &pend);
    i = findtype(name);
    if (i < 0) {
      i = comp.NTYP++;
      comp.ATYP[i] = name;
    }
  }
  asknumber(i);
  if (!writefrml(unit, prefix, pend)) comp = before;
}

void helpcomp() {
  say(" Unit cell composition editing commands:");
  say("  <?> - Type this help listing");
  say("  $   - Enter DCL command");
  say("  C   - Change unit cell composition");
  say("  E   - Edit unit cell composition data");
  say("  F   - Edit form factor information");
  say("  L   - List unit cell composition");
  say("  X   - Exit to phase editing menu");
  say(" You are limited to 36 atom types for all phases");
}

// The cell of the phase ((3F10.0) "ABC   " and "ANGLES"; missing records read as zeros).
void readcell(int unit, std::string_view prefix, std::array<float, 3>& v, std::string_view name) {
  std::string text(68, ' ');
  const std::string key = std::string(prefix) + std::string(name);
  readexp(unit, key, text);
  if (fmtread(text, "(3F10.0)", v) != 0) badrecord(key, text);
}

// The volume of the phase's cell records (0 without them).
float phasevol(int unit, std::string_view prefix) {
  std::array<float, 3> abc{}, angles{};
  std::array<float, 6> rmten{};
  readcell(unit, prefix, abc, "ABC   ");
  readcell(unit, prefix, angles, "ANGLES");
  float vol = 0.0f;
  celvol(abc, angles, rmten, vol);
  return vol;
}

}  // namespace

bool updcomp(int unit, int iphas) {
  const std::string prefix = crskey(iphas);
  Composition c;
  if (!readcomp(unit, prefix, c) || c.NTYP == 0) return false;
  storesums(unit, prefix, compsums(unit, c, phasevol(unit, prefix)), false);
  return true;
}

void regname(std::string& type) {
  if (type.compare(0, 2, "D_") == 0 || type.compare(0, 2, "T_") == 0) fassign(type, type.substr(0, 1));
  if (special(type)) fassign(type, type.substr(0, 2));
}

void edtcomp(int unit, int iphas, const std::array<int, MAXPHS>& nphas) {
  (void)nphas;
  const std::string prefix = crskey(iphas);
  comp.VOL = phasevol(unit, prefix);

  std::string iq = "L";
  for (;;) {
    const char c = iq[0];
    bool listnext = false;
    switch (c) {
      case 'X':
        return;
      case 'L':
        listcomp(unit, iphas, prefix);
        break;
      case 'C':
        changecomp(unit, prefix);
        listnext = true;
        break;
      case 'E':
        editcomp(unit, prefix);
        listnext = true;
        break;
      case 'F':
        edtff(unit);
        listnext = true;
        break;
      case '$':
        vmsdcl();
        break;
      case '?':
      case ' ':
        helpcomp();
        break;
      default:
        say(std::string(" *** Illegal option - ") + c + " - try again ***");
        helpcomp();
        break;
    }
    if (listnext) {
      iq = "L";
      continue;
    }
    iq = std::string(8, ' ');
    redtrmc("Enter unit cell composition edit command (<?>,$,C,E,F,L,X)", 1, iq);
    upcase(iq);
  }
}

namespace {

void typreg(int unit, std::string& type, int nchg, Pending* pend) {
  const int natyp = readnatyp(unit, pend);
  regname(type);
  for (;;) {
    int free = 0;
    for (int slot = 1; slot <= MAXATYP; ++slot) {
      TypeSlot s;
      if (!readslot(unit, slot, s, pend)) {
        if (free == 0) free = slot;
        continue;
      }
      if (!feq(s.name, type)) continue;
      if (nchg != 0) {
        s.count += nchg;
        writeslot(unit, slot, s, pend);
      }
      if (s.count < 1 && nchg < 0) typdel(unit, type);
      return;
    }

    if (free == 0) {
      say(" No more atom types can be used - ERROR");
      std::array<std::string, MAXATYP> names;
      for (int slot = 1; slot <= MAXATYP; ++slot) {
        TypeSlot s;
        readslot(unit, slot, s, pend);
        names[slot - 1] = s.name;
      }
      for (int g = 0; g < 4; ++g) {
        say(" Select one of the following atom types:");
        std::string line = " ";
        for (int j = 0; j < 9; ++j) line += names[9 * g + j];
        say(line);
      }
      newtype(type);
      continue;
    }

    TypeSlot s;
    fassign(s.name, type);
    bool ok = true;
    if (special(type)) {
      flattable(unit, type, pend);
    } else {
      int ierr = 1;
      // Planned, the element's records join PEND only for a type that is registered.
      std::vector<std::pair<std::string, std::string>> afac;
      redsctf(unit, s.name, ierr, s.size, pend != nullptr ? &afac : nullptr);
      ok = ierr == 0;
      if (ok)
        for (const auto& [key, text] : afac) putrec(unit, pend, key, text);
    }
    if (ok) {
      s.count = nchg > 0 ? nchg : 0;
      writeslot(unit, free, s, pend);
      putrec(unit, pend, NATYPKEY, fmt("(I5)", natyp + 1));
      return;
    }
    say(" Atom type not in scattering factor file - ERROR");
    newtype(type);
  }
}

}  // namespace

void typins(int unit, std::string& type, int nchg) { typreg(unit, type, nchg, nullptr); }

void typplan(int unit, std::string& type, int nchg, PlannedRecords& plan) { typreg(unit, type, nchg, &plan); }

void typdel(int unit, std::string_view type) {
  int natyp = readnatyp(unit, nullptr);
  for (int slot = 1; slot <= MAXATYP; ++slot) {
    TypeSlot s;
    if (!readslot(unit, slot, s) || !feq(s.name, type)) continue;
    const std::string keys[] = {NATYPKEY};
    if (!roomfor(unit, keys, "the atom type " + std::string(trimmed(type)) + " is left as it was")) return;
    if (s.count < 1) {
      readexp(unit, slotkey(slot), std::string("DELETE"));
      --natyp;
    }
    writexp(unit, NATYPKEY, fmt("(I5)", natyp));
    return;
  }
}

}  // namespace kvel
