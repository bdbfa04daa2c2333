// The phase editor: its menu, insertion, listing, editing and phase type of the phases of an
// experiment.
#include "editors/phase.hpp"

#include <array>
#include <string>
#include <vector>

#include "editors/composition.hpp"
#include "editors/exprecord.hpp"
#include "editors/lattice.hpp"
#include "editors/phasecopy.hpp"
#include "editors/profset.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "store/answers.hpp"
#include "store/isam.hpp"
#include "store/keys.hpp"
#include "store/terminal.hpp"

namespace kvel {
namespace {

// The number of histograms of " EXPR  NHST " (I5), 0 when the record is missing.
int readnhst(int unit) {
  std::string text(68, ' ');
  if (readexp(unit, " EXPR  NHST ", text) != 0) return 0;
  int n = 0;
  if (fmtread(text, "(I5)", n) != 0 || n < 0 || n > MAXHST) badrecord(" EXPR  NHST ", text);
  return n;
}

// The nine entries (9I5) of a histogram's phase list; false when the record is missing.
bool readhphas(int unit, const std::string& key, std::array<int, MAXPHS>& hphas) {
  std::string text(68, ' ');
  hphas.fill(0);
  if (readexp(unit, key, text) != 0) return false;
  if (fmtread(text, "(9I5)", hphas) != 0) badrecord(key, text);
  return true;
}

void writenphas(int unit, const std::array<int, MAXPHS>& nphas) { writexp(unit, " EXPR NPHAS ", fmt("(9I5)", nphas)); }

// The phase's name: text columns 3-68 of its "  PNAM" record, which must exist.
std::string phasename(int unit, int iphas) {
  const std::string key = crskey(iphas) + "  PNAM";
  std::string text(68, ' ');
  if (readexp(unit, key, text) != 0) isamerr(unit, key, 1);
  return fixed(cols(text, 3, 68), 66);
}

// Writes the phase's spin flips; where the file cannot take them with the records of LATER
// still to be written, not.
void writespinflips(int unit, int iphas, const std::vector<std::string>& later = {}) {
  std::array<float, 12> flips;
  flips.fill(1.0f);
  std::vector<std::string> keys = later;
  keys.push_back(crskey(iphas) + "SPNFLP");
  if (!roomfor(unit, keys, "the spin flips are left as they were")) return;
  writexp(unit, crskey(iphas) + "SPNFLP", fmt("(12F4.0)", flips));
  say(" All spin flips set to \"BLACK\"");
}

void helplist(int mphas) {
  const bool any = mphas > 0;
  say(" Phase editing commands:");
  say("  <?> - Type this help listing");
  say("  $   - Enter DCL command");
  if (any) say("  D n - Delete all data for phase \"n\"");
  if (any) say("  E n - Edit phase data for phase \"n\"");
  if (any) say("  F n - Enter unit cell contents data for phase \"n\"");
  say("  I   - Insert new phase");
  if (any) say("  M n - Modify phase type flag for phase \"n\"");
  if (any) say("  L   - List phase names");
  say("  R   - Read phase info. from another experiment file");
  if (any) say("  S n - Enter unit cell sigmas");
  if (any) say("  X   - Exit to ARRANG main menu");
  say(" At least one phase must be defined before leaving this menu");
}

// Space group, cell and lattice check of a phase, repeated until the check lets the user on.
void groupandcell(int unit, int listunit, int iphas) {
  const std::string keyprfx = crskey(iphas) + "  ";
  int ierr = 1;
  do {
    spsgsym(unit, listunit, keyprfx);
    latparm(unit, keyprfx);
    latchek(unit, ierr, keyprfx);
  } while (ierr != 0);
}

// The editor's state for one call.
struct Editor {
  int unit = 0;
  int listunit = 6;
  std::array<int, MAXPHS> NPHAS{};
  int MPHAS = 0;
  int IPHAS = 0;
  int NHST = 0;
  std::array<std::string, MAXHST> HTYP;
  int IREP = 1;

  int& flag(int p) { return NPHAS[p - 1]; }

  void insert() {
    if (MPHAS >= MAXPHS) {
      say(" *** No more phases can be inserted ***");
      return;
    }
    int p = 1;
    while (p < MAXPHS && flag(p) > 0) ++p;
    if (MPHAS > 0)
      say(fmt("(A,I1,A)", " Enter identifying name for new phase number ", p, ". Blank line aborts insertion"));
    else
      say(fmt("(A,I1,A)", " Enter identifying name for new phase number ", p, ". "));
    std::string line(68, ' ');
    redtrml(" ", line);
    if (MPHAS > 0 && lentrim(line) == 0) {
      say(" Phase insertion is aborted --------- **********");
      return;
    }
    // Every record the insertion may add, the default profile records of the new phase with
    // them, is counted before the first is written.
    std::array<int, MAXPHS> after = NPHAS;
    after[p - 1] = 1;
    const std::string crs = crskey(p);
    std::vector<std::string> keys = {crs + "  PNAM", crs + " NATOM", crs + "SG SYM", crs + "ABC   ",
                                     crs + "ANGLES", crs + "CELVOL", crs + "SPAXIS", " EXPR NPHAS ",
                                     fmt("(A,I1)", "  DSGL CDAT", p)};
    for (const auto& rec : profplan(unit, after).recs) keys.push_back(rec.first);
    if (!roomfor(unit, keys, "the phases are left as they were")) return;
    writexp(unit, crskey(p) + "  PNAM", "  " + line.substr(0, 66));
    writexp(unit, crskey(p) + " NATOM", "    0");
    groupandcell(unit, listunit, p);
    writexp(unit, crskey(p) + "SPAXIS", "    0    0    1");
    for (int h = 1; h <= NHST; ++h) {
      const std::string key = hstkey(h) + " NPHAS";
      std::array<int, MAXPHS> hphas;
      if (!readhphas(unit, key, hphas)) continue;
      hphas[p - 1] = 1;
      writexp(unit, key, fmt("(9I5)", hphas));
    }
    flag(p) = 1;
    ++MPHAS;
    writenphas(unit, NPHAS);
    writexp(unit, fmt("(A,I1)", "  DSGL CDAT", p), "  DRAD ARAD NOFO");
    profset(unit);
    IPHAS = p;
  }

  void list() {
    for (int j = 1; j <= MAXPHS; ++j) {
      if (flag(j) <= 0) continue;
      fmtwrite(6, "(' Name of phase no. ',I1,/,1X,A)", j, phasename(unit, j));
      switch (flag(j)) {
        case 1:
          say(" The phase is non-magnetic");
          break;
        case 2:
          say(" The phase is magnetic. ");
          say(" Both nuclear and magnetic peaks will be included in powder pattern calculations");
          break;
        case 3:
          say(" The phase is magnetic. ");
          say(" Only magnetic peaks will be included in powder pattern calculations");
          break;
        case 4:
          say(" The phase is for a macromolecule");
          break;
        case 10:
          say(" The phase is for Pawley extraction");
          break;
        default:
          break;
      }
    }
  }

  // With one phase in use its number is not asked; a number typed after the command that is
  // that phase's number names it, as with several phases, and is not taken as the next answer.
  void phasenumber() {
    auto& term = RTERMDAT;
    if (MPHAS != 1 || term.ITPOS < 1) return;
    int pos = term.ITPOS;
    std::string word(255, ' ');
    int len = 0;
    extract(term.TRMLIN, pos, word, len);
    if (len < 1 || len > 2) return;
    const std::string item = word.substr(0, static_cast<std::size_t>(len));
    if (item.find_first_not_of("0123456789") != std::string::npos) return;
    if (std::stoi(item) == IPHAS) term.ITPOS = pos;
  }

  // The phase E, F and S work on: the only one, or the one asked for.
  void choosephase() {
    if (MPHAS == 1) IPHAS = 0;
    newphas(NPHAS, IPHAS);
    phasenumber();
  }

  void edit() {
    choosephase();
    fmtwrite(6, "(' Current phase name:',/,1X,A,/,' Give new name ( enter / if OK) ')", phasename(unit, IPHAS));
    std::string line(68, ' ');
    redtrml(" ", line);
    if (line[0] != '/') writexp(unit, crskey(IPHAS) + "  PNAM", "  " + line.substr(0, 66));
    groupandcell(unit, listunit, IPHAS);
    if (flag(IPHAS) == 2 || flag(IPHAS) == 3) writespinflips(unit, IPHAS);
  }

  void composition() {
    choosephase();
    edtcomp(unit, IPHAS, NPHAS);
  }

  void sigmas() {
    choosephase();
    latsgma(unit, crskey(IPHAS) + "  ");
  }

  static void typelisting(int f) {
    switch (f) {
      case 1:
        say(" The phase is non-magnetic");
        break;
      case 2:
        say(" The phase is magnetic. ");
        say(" Both nuclear and magnetic peaks will be included when generating reflections for powder patterns");
        break;
      case 3:
        say(" The phase is magnetic. ");
        say(" Only magnetic peaks will be generated in the powder patterns");
        break;
      case 4:
        say(" The phase is for a macromolecule");
        break;
      case 10:
        say(" The phase is for Pawley extraction only");
        break;
      default:
        break;
    }
  }

  void phasetype() {
    int p = IPHAS;
    redtrmi("Give phase number for phase type flag toggle ", 1, p);
    IPHAS = p;
    if (p < 1 || p > MAXPHS) {
      say(" Selected phase does not exist");
      return;
    }
    // The phase flags and the phase list of every neutron histogram are written whatever the
    // type chosen; a missing list is added, so the room is counted before the type is asked.
    rdhtyp(unit, NHST, HTYP);
    std::vector<std::string> keys = {" EXPR NPHAS "};
    for (int h = 1; h <= NHST; ++h)
      if (HTYP[h - 1][1] == 'N') keys.push_back(hstkey(h) + " NPHAS");
    if (!roomfor(unit, keys, "the phase types are left as they were")) return;
    if (flag(p) <= 0) {
      say(" Selected phase does not exist");
    } else {
      typemenu(p, keys);
    }
    writenphas(unit, NPHAS);
    for (int h = 1; h <= NHST; ++h) {
      if (HTYP[h - 1][1] != 'N') continue;
      const std::string key = hstkey(h) + " NPHAS";
      std::array<int, MAXPHS> hphas;
      readhphas(unit, key, hphas);
      if (hphas[p - 1] != 0) hphas[p - 1] = flag(p);
      writexp(unit, key, fmt("(9I5)", hphas));
    }
  }

  // LATER: the records written after the menu, counted when the spin flips are written.
  void typemenu(int p, const std::vector<std::string>& later) {
    std::string text(68, ' ');
    const int ifatms = readexp(unit, crskey(p) + " NATOM", text) == 0 && text.compare(0, 5, "    0") == 0 ? 0 : 1;
    const int ifprot = 1;  // the macromolecular type is offered for phase 1
    const bool offerd = p == 1 && ifprot == 1;
    int& f = flag(p);
    IREP = 1;
    std::string ip = "L";
    for (;;) {
      switch (ip[0]) {
        case 'L':
          typelisting(f);
          break;
        case 'A':
          if (f == 2 || f == 3) {
            const std::string key = crskey(p) + "SPNFLP";
            if (readexp(unit, key, text) == 0) readexp(unit, key, std::string("DELETE"));
          }
          if (f == 4 && ifatms == 1) {
            say(" No change made to macromolecular phase with atoms");
          } else {
            f = 1;
            say(" The phase is now non-magnetic");
            say("   and only nuclear peaks will be included in powder pattern calculations. ");
          }
          break;
        case 'B':
        case 'C':
          if (f == 4 && ifatms == 1) {
            say(" No change made to macromolecular phase with atoms");
          } else {
            f = ip[0] == 'B' ? 2 : 3;
            typelisting(f);
            writespinflips(unit, p, later);
          }
          break;
        case 'Z':
          if (f == 10 || ifatms == 0) {
            f = 10;
            say(" The phase is for Pawley extraction only");
          } else {
            say(" No change made to a phase with atoms");
          }
          break;
        case '?':
        case ' ':
          say(" Selection of phase type:");
          say("  A  - Nuclear structure only");
          say("  B  - Nuclear and magnetic structure");
          say("  C  - Magnetic structure only");
          if (offerd) say("  D  - Macromolecular structure");
          say("  Z  - Pawley extraction for all phases");
          break;
        default:
          if (ip[0] == 'D' && offerd) {
            if (f == 4 || ifatms == 0) {
              f = 4;
              say(" The phase is for a macromolecule");
            } else {
              say(" No change made to a phase with atoms");
            }
          } else {
            say(" ERROR - invalid phase type selected");
            IREP = 0;
          }
          break;
      }
      redtrmc(offerd ? "Enter phase type (<?>,A,B,C,D,L,X,Z)" : "Enter phase type (<?>,A,B,C,L,X,Z)", IREP, ip);
      upcase(ip);
      if (ip[0] == 'X') break;
    }
  }

  void illegal(char iq) {
    say(std::string(" *** Illegal option - ") + iq + " - try again ***");
    helplist(MPHAS);
    IREP = 0;
  }

  void run() {
    IREP = 1;
    MPHAS = 0;
    IPHAS = 0;
    for (auto& t : HTYP) t = std::string(4, ' ');
    std::string text(68, ' ');
    if (readexp(unit, " EXPR NPHAS ", text) != 0) {
      say(" There is no phase information present");
      NPHAS.fill(0);
      const std::string keys[] = {" EXPR NPHAS "};
      if (roomfor(unit, keys, "the phase flags are not written")) writenphas(unit, NPHAS);
    } else {
      getnphas(unit, NPHAS);
      say(" There is phase information present");
      for (int f : NPHAS)
        if (f > 0) ++MPHAS;
      newphas(NPHAS, IPHAS);
    }
    NHST = readnhst(unit);

    std::string iq = "L";
    for (;;) {
      // E, F and S find no phase to work on while none is in use, and X may not leave the
      // editor then: the program that called it needs a phase.
      const char c = iq[0];
      const bool none = MPHAS <= 0;
      if (c == 'D') {
        phasdel(unit, MPHAS, NPHAS);
        writenphas(unit, NPHAS);
      } else if (c == 'I') {
        insert();
      } else if (c == 'L') {
        list();
      } else if (c == 'E' && !none) {
        edit();
      } else if (c == 'F' && !none) {
        composition();
      } else if (c == 'R') {
        phascopy(unit, NPHAS, MPHAS, IPHAS, NHST);
      } else if (c == 'S' && !none) {
        sigmas();
      } else if (c == 'M') {
        phasetype();
      } else if (c == '$') {
        vmsdcl();
      } else if (c == '?' || c == ' ') {
        helplist(MPHAS);
        IREP = 0;
      } else {
        illegal(c);
      }

      if (MPHAS > 0) {
        redtrmc("Enter phase edit command(<?>,$,D,E,F,M,I,L,R,S,X)", IREP, iq);
      } else {
        say(" *** No phase exists ***");
        redtrmc("Enter phase edit command(<?>,$,I,R)", IREP, iq);
        IPHAS = 0;
      }
      upcase(iq);
      IREP = 1;
      if (iq[0] == 'X' && MPHAS > 0) break;
    }
  }
};

}  // namespace

void edtphas(int unit, int listunit) {
  Editor ed;
  ed.unit = unit;
  ed.listunit = listunit;
  ed.run();
}

}  // namespace kvel
