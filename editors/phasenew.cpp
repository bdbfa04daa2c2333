// The choice of the phase a command works on, the deletion of a phase, and the space-group
// entry of a phase.
#include <array>
#include <string>

#include "crystal/spacegroup.hpp"
#include "editors/exprecord.hpp"
#include "editors/phase.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "store/answers.hpp"
#include "store/isam.hpp"
#include "store/keys.hpp"
#include "store/terminal.hpp"

namespace kvel {
namespace {

bool inuse(const std::array<int, MAXPHS>& nphas, int p) { return p >= 1 && p <= MAXPHS && nphas[p - 1] > 0; }

// Deletes every record whose key begins with PREFIX: a prefix read finds the first in key
// order, then each is deleted and the next record in key order examined.
void deleteprefix(int unit, const std::string& prefix) {
  std::string text(68, ' ');
  if (readexp(unit, std::string_view(prefix), text) != 0) return;
  std::string key = prefix + text.substr(0, 12 - prefix.size());
  while (key.compare(0, prefix.size(), prefix) == 0) {
    readexp(unit, std::string_view(key), std::string("DELETE"));
    key = std::string(12, ' ');
    if (readexp(unit, key, text) != 0) break;
  }
}

// The 20 characters of a symbol as single-character items of a (20A1) layout.
std::array<std::string, 20> symbolchars(std::string_view spg) {
  std::array<std::string, 20> c;
  const std::string s = fixed(spg, 20);
  for (int i = 0; i < 20; ++i) c[i] = std::string(1, s[i]);
  return c;
}

void interpret(std::string& spg, int listunit) {
  SgWork rt{};
  sgroup(spg, SPGCOMI, listunit, listunit, rt);
}

// The file's state for the run: the phase number answered at the last deletion, the default
// of the next one.
struct PhaseDelState {
  int lastdeleted = 0;
};
PhaseDelState delstate;

}  // namespace

void newphas(const std::array<int, MAXPHS>& nphas, int& iphas) {
  int n = 0;
  for (int f : nphas)
    if (f > 0) ++n;
  if (n == 1 || iphas == 0) {
    if (iphas == 0) {
      for (int p = 1; p <= MAXPHS; ++p) {
        if (nphas[p - 1] > 0) {
          iphas = p;
          break;
        }
      }
    }
    return;
  }
  redtrmi(" Enter phase number", 1, iphas);
  while (!inuse(nphas, iphas)) redtrmi(" Phase not found. Enter a new phase number", 0, iphas);
  say(" New phase selected");
}

void phasdelinit() { delstate = PhaseDelState{}; }

void phasdel(int unit, int& mphas, std::array<int, MAXPHS>& nphas) {
  int p = delstate.lastdeleted;
  redtrmi("Give number of phase to be deleted", 1, p);
  delstate.lastdeleted = p;
  if (p < 1 || p > MAXPHS) {
    say(fmt("(A,I1,A)", " *** Phase number ", p, " out of range (0-9) - ERROR - ***"));
    return;
  }
  if (nphas[p - 1] <= 0) {
    say(fmt("(A,I1,A)", " *** Requested phase ", p, " not present - ERROR - ***"));
    return;
  }
  const std::string crs = crskey(p);
  std::string text(68, ' ');
  const std::string natomkey = crs + " NATOM";
  // A phase without its atom-count record has no atoms: it is deleted like one whose count is
  // 0, since the deletion would only remove that record. A count that cannot be read stops.
  int natom = 0;
  if (readexp(unit, natomkey, text) == 0 && fmtread(text, "(I5)", natom) != 0) badrecord(natomkey, text);
  if (natom > 0) {
    say(" *** Atoms must be deleted from this phase first - ERROR - ***");
    return;
  }
  readexp(unit, crs + "  PNAM", text);
  say(" Phase name:");
  say(" " + fixed(cols(text, 3, 68), 66));
  say(" deleted");

  deleteprefix(unit, crs.substr(0, 4));
  deleteprefix(unit, hapkey(p, 1).substr(0, 4));

  int nhst = 0;
  if (readexp(unit, " EXPR  NHST ", text) == 0) {
    if (fmtread(text, "(I5)", nhst) != 0 || nhst < 0 || nhst > MAXHST) badrecord(" EXPR  NHST ", text);
  }
  for (int h = 1; h <= nhst; ++h) {
    const std::string key = hstkey(h) + " NPHAS";
    if (readexp(unit, key, text) != 0) continue;
    std::array<int, MAXPHS> hphas{};
    if (fmtread(text, "(9I5)", hphas) != 0) badrecord(key, text);
    hphas[p - 1] = 0;
    writexp(unit, key, fmt("(9I5)", hphas));
  }
  nphas[p - 1] = 0;
  --mphas;
}

void spsgsym(int unit, int listunit, std::string_view keyprfx) {
  const std::string key = fixed(keyprfx, 6) + "SG SYM";
  std::string& spg = SPGCHRI.SPG;
  std::string text(68, ' ');
  int newsym;
  if (readexp(unit, key, text) != 0) {
    say(" No space group information found");
    newsym = 1;
  } else {
    fassign(spg, cols(text, 3, 22));
    fmtwrite(6, "(' The space group for this phase is :',20A1)", symbolchars(spg));
    newsym = 0;
    int iphas = 0;
    fmtread(key, "(3X,I1)", iphas);
    auto& g = SPGCOMI;
    symminp(unit, iphas, g, spg);
    // A stored symbol the interpreter rejects cannot be kept: a new one must be given.
    if (g.NAXISX > 3) newsym = 1;
  }

  int marker = 4;
  while (marker > 3) {
    const std::string prompt = fixed(newsym == 1 ? "R -3 m R for rhombohedral setting)`"
                                                 : "R -3 m R for rhombohedral setting)  ( / if OK)`",
                                     68);
    std::string answer(20, ' ');
    while (lentrim(answer) == 0) {
      say(" Enter space group symbol (ex:  P n a 21, P 42/n c m, R -3 c, P 42/m,");
      redtrml(prompt, answer);
    }
    int pos = 1;
    int length = 0;
    std::string word(20, ' ');
    extract(answer, pos, word, length);
    if (word[0] == '/') {
      if (newsym == 1) {
        say(" *** A space group symbol must be given - ERROR - ***");
      } else {
        say(" Space group information not changed");
        marker = 0;
      }
      continue;
    }
    // The symbol's fields are separated by blanks: everything from the item on is kept.
    const std::size_t first = answer.find_first_not_of(" \t");
    std::string sym = fixed(std::string_view(answer).substr(first), 20);
    std::string head = sym.substr(0, 1);
    upcase(head);
    std::string rest = sym.substr(1);
    translate(rest, "abcdmnR");
    sym = head + rest;
    interpret(sym, listunit);
    if (SPGCOMI.NAXISX <= 3) {
      newsym = 1;
      marker = SPGCOMI.NAXISX;
      fassign(spg, sym);
    }
  }
  const std::string keys[] = {key};
  if (newsym == 1) {
    if (roomfor(unit, keys, "the space group is left as it was")) writexp(unit, key, fmt("(2X,20A1)", symbolchars(spg)));
  } else {
    interpret(spg, listunit);
  }
}

}  // namespace kvel
