// The copy of a phase from another experiment file.
#include "editors/phasecopy.hpp"

#include <array>
#include <string>
#include <vector>

#include "editors/composition.hpp"
#include "editors/exprecord.hpp"
#include "editors/profset.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "store/answers.hpp"
#include "store/isam.hpp"
#include "store/keys.hpp"
#include "store/run.hpp"
#include "store/terminal.hpp"

namespace kvel {
namespace {

// The command's state, kept for the whole run: the last file named, the unit the next search
// for a free unit starts from, and the phase chosen last (the default of the next choice).
struct CopyState {
  std::string EXPNAM1 = std::string(255, ' ');
  int IUEXP1 = 11;
  int IFLAG = 0;
  std::array<int, MAXPHS> NPHAS1{};
  int KPHAS = 0;
};
CopyState cs;

// Asks for the other file's name; false when the user gave up (QUIT).
bool askname() {
  fassign(cs.EXPNAM1, "");
  for (;;) {
    redtrmc("Enter experiment file name to copy phase info. (<?>,$,QUIT)| `", 0, cs.EXPNAM1);
    // A name longer than the answer holds would be taken cut, as the name of another file.
    if (const std::string typed = typeditem(); typed.size() > cs.EXPNAM1.size()) {
      refuselong(typed, cs.EXPNAM1.size());
      fassign(cs.EXPNAM1, "");
      continue;
    }
    if (cs.EXPNAM1[0] == '$') {
      vmsdcl();
    } else if (lentrim(cs.EXPNAM1) == 0 || cs.EXPNAM1[0] == '?') {
      say(" This file must be a standard KVEL experiment file");
      say("  $    - to run system command");
      say("  QUIT - to abort this input");
    } else {
      return cs.EXPNAM1.compare(0, 4, "QUIT") != 0;
    }
  }
}

// Opens the other file and lists its title and phases; IFLAG 0 when it is usable.
void openother() {
  cs.IFLAG = 0;
  cs.NPHAS1.fill(0);
  int ierr = 0;
  opnexp("READ", "KEEP", trimmed(cs.EXPNAM1), cs.IUEXP1, ierr);
  if (ierr != 0) {
    cs.IFLAG = 1;
    return;
  }
  // A missing title or phase-flag record makes the file unusable, but what it does hold is
  // listed first, so the user sees which file was read.
  std::string text(68, ' ');
  if (readexp(cs.IUEXP1, "      DESCR ", text) != 0) {
    cs.IFLAG = 1;
  } else {
    say(" Input experiment title is:");
    say(text);
  }
  if (readexp(cs.IUEXP1, " EXPR NPHAS ", text) != 0 || fmtread(text, "(9I5)", cs.NPHAS1) != 0) {
    cs.NPHAS1.fill(0);
    cs.IFLAG = 1;
  }
  for (int j = 1; j <= MAXPHS; ++j) {
    if (cs.NPHAS1[j - 1] <= 0) continue;
    readexp(cs.IUEXP1, crskey(j) + "  PNAM", text);
    fmtwrite(6, "(' Name of phase no. ',I1,/,1X,A)", j, fixed(cols(text, 3, 68), 66));
  }
}

// The change a copied record's text gets, by its record name (key columns 7-12). The atom
// type of an atom record is registered here; the record keeps its own type (D_2 stays D_2,
// QABC stays QABC, though they are registered as D and QA), unless the user typed a
// replacement for a type that could not be registered: the atom then takes the replacement,
// so that it names a registered type. The registration is planned in RECS.
void adapt(int unit, const std::string& key, std::string& text, PlannedRecords& recs) {
  if (cols(key, 7, 10) == "ABC ") {
    setcols(text, 31, 40, "");
  } else if (cols(key, 7, 8) == "AT") {
    if (key[11] == 'A') {
      const std::string own = fixed(cols(text, 3, 10), 8);
      std::string type = own;
      typplan(unit, type, 1, recs);
      std::string usual = own;
      regname(usual);
      if (!feq(type, usual)) setcols(text, 3, 10, type);
    } else if (key[11] == 'B') {
      setcols(text, 64, 66, "");
    } else if (key[11] == 'M') {
      setcols(text, 32, 33, "");
    }
  } else if (cols(key, 7, 12) == "EXTSN ") {
    setcols(text, 8, 10, "");
  }
}

// Plans the copy of record KEY of the other file as the record of slot TO, and lists it.
void copyone(PlannedRecords& recs, const std::string& to, const std::string& key, const std::string& text) {
  const std::string newkey = to + key.substr(6);
  plan(recs, newkey, text);
  say(newkey + text);
}

// Plans the copy of phase K of the other file into slot P in RECS: the name record first,
// then every other record of the phase in key order, each atom's type registration before
// the atom, each listed as it is planned.
void copyphase(int unit, int k, int p, const std::string& name, PlannedRecords& recs) {
  const std::string from = crskey(k);
  const std::string to = crskey(p);
  const std::string namekey = from + "  PNAM";
  copyone(recs, to, namekey, name);

  std::string text(68, ' ');
  if (readexp(cs.IUEXP1, from, text) != 0) return;
  std::string key = from + text.substr(0, 6);
  readexp(cs.IUEXP1, key, text);
  while (key.compare(0, 6, from) == 0) {
    if (key != namekey) {
      adapt(unit, key, text, recs);
      copyone(recs, to, key, text);
    }
    key = std::string(12, ' ');
    if (readexp(cs.IUEXP1, key, text) != 0) break;
  }
}

}  // namespace

void phascopy(int unit, std::array<int, MAXPHS>& nphas, int& mphas, int& iphas, int nhst) {
  if (mphas >= MAXPHS) {
    say(" *** No more phases can be inserted ***");
    return;
  }
  if (!askname()) return;

  openother();
  if (cs.IFLAG != 0) {
    say(" ERROR - Experiment file not found or not readable");
    closeisam(cs.IUEXP1, "KEEP");
    return;
  }

  redtrmi("Select phase number to copy (0 to abort)", 0, cs.KPHAS);
  const int k = cs.KPHAS;
  std::string name(68, ' ');
  // A phase without its name record is refused: its flag alone would make a phase that
  // cannot be listed.
  if (k < 1 || k > MAXPHS || cs.NPHAS1[k - 1] <= 0 || readexp(cs.IUEXP1, crskey(k) + "  PNAM", name) != 0) {
    say(" No phase selected to copy");
  } else if (cs.NPHAS1[k - 1] == 4 && nphas[0] > 0) {
    say(" A macromolecular phase can only be phase #1");
  } else {
    int p = 1;
    while (p < MAXPHS && nphas[p - 1] > 0) ++p;
    // The whole copy is planned first, the atom types' registration, the phase flags and the
    // default profile records of the new phase with it, so that it is made whole or not at all.
    // The listing comes as the records are planned, any question of an atom type's
    // registration among them; a copy the file cannot take is refused after it.
    PlannedRecords recs;
    fmtwrite(6, "(A,/,1X,A)", " Phase name of copied phase:", name);
    say(" Copied records:");
    std::array<int, MAXPHS> after = nphas;
    after[p - 1] = cs.NPHAS1[k - 1];
    try {
      copyphase(unit, k, p, name, recs);
      plan(recs, " EXPR NPHAS ", fmt("(9I5)", after));
      const ProfPlan prof = profplan(unit, after);
      for (const auto& [key, text] : prof.recs) plan(recs, key, text);
      profmissing(unit, prof);
      for (int h = 1; h <= nhst; ++h) {
        const std::string key = hstkey(h) + " NPHAS";
        std::string text(68, ' ');
        if (readplanned(unit, &recs, key, text) != 0) continue;
        std::array<int, MAXPHS> hphas{};
        if (fmtread(text, "(9I5)", hphas) != 0) badrecord(key, text);
        hphas[p - 1] = 1;
        plan(recs, key, fmt("(9I5)", hphas));
      }
    } catch (const StopRun&) {
      // A stop met in the plan (a missing profile record, a damaged record) comes after the
      // records planned before it are written, as when they were written one by one.
      if (roomfor(unit, plannedkeys(recs), "the phases are left as they were")) writeplanned(unit, recs);
      throw;
    }
    if (roomfor(unit, plannedkeys(recs), "the phases are left as they were")) {
      writeplanned(unit, recs);
      nphas = after;
      ++mphas;
      iphas = p;
    }
  }
  closeisam(cs.IUEXP1, "KEEP");
}

}  // namespace kvel
