/*
 * Loads, edits, lists and writes back one set of histogram equivalence constraints stored as
 * experiment-file records. The records are a header with the constraint count and the term-record
 * counts of constraints 1 to 9, count records with the counts of constraints 10 on, and term
 * records of up to three terms each. redcnst fills the EqvNames/EqvValues tables of the file-scope
 * state edit, the menu's insert, delete and list choices work on those tables only, and wrtcnst
 * writes them back on X, comparing with storedset so that an unchanged set changes nothing.
 */
#include "editors/constraint.hpp"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "editors/exprecord.hpp"
#include "editors/fitrecord.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/answers.hpp"
#include "store/isam.hpp"

namespace kvel {
namespace {

// Nine records of three terms give the 27 term positions of MAXEQT; a larger count read from the
// file is cut to nine.
constexpr int MAXCARD = 9;  // term records of a constraint, and count records of a set

// The set being edited and the menu's type-ahead flag, kept for the whole run.
struct ConstraintState {
  int NEQV = 0;
  EqvNames EQVNAMS;
  EqvValues CONSTR;
  int ITYP = 0;
};
// One state for the whole run; each edtcnhst call reloads it from the file through redcnst.
ConstraintState edit;

// One term record: a blank, then up to three terms, each a name field, a blank and the multiplier
// in eight columns with four decimals.
const char* const TERMREC = "(1X,3(A,1X,F8.4))";

// A multiplier must fit its field of the term record in some form, or the record could not be
// read back.
bool fitsterm(float v) {
  // A negative result from fitfmt is taken as the value fitting.
  std::string rec;
  return fitfmt(rec, TERMREC, " ", v) < 0;
}

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

[[noreturn]] void badrecord(std::string_view key) {
  say(" *** ERROR - Constraint record " + quoted(key) + " does not fit its layout");
  stop();
}

// Pads the key to 12 characters and puts the selector in columns 10 to 12; an empty selector gives
// the header key.
std::string withsel(std::string_view keyval, std::string_view sel) {
  std::string k = fixed(keyval, 12);
  setcols(k, 10, 12, sel);
  return k;
}

// The key of term record k of constraint c, and of count record r.
std::string termkey(std::string_view keyval, int c, int k) { return withsel(keyval, fmt("(I2,I1)", c, k)); }
// A term selector is the constraint in two columns and the record in one, so constraint 12's third
// record is "123"; count record 1 is "  1".
std::string countkey(std::string_view keyval, int r) { return withsel(keyval, fmt("(I3)", r)); }

// Terms end at the first blank name; at most maxt are counted.
int nterms(const std::array<std::string, MAXEQT>& names, int maxt) {
  int n = 0;
  while (n < maxt && lentrim(names[n]) > 0) ++n;
  return n;
}

// The number of constraints and the term-record count of each in the stored set of keyval's
// prefix, limited to the tables. Returns false when the set has no header. report prints
// what lies beyond the limits; keyval ends with the selector of the last record read.
bool readcounts(int iuexp, std::string& keyval, int& neqv, std::array<int, MAXEQV>& ncards, bool report) {
  neqv = 0;
  ncards.fill(0);
  // The blank selector makes keyval the header key.
  setcols(keyval, 10, 12, "");
  std::string text(68, ' ');
  if (readexp(iuexp, keyval, text) != 0) return false;
  int n = 0;
  if (fmtread(text, "(I5)", n) != 0) badrecord(keyval);
  if (n < 0 || n > MAXEQV) {
    if (report)
      say(" *** WARNING *** Constraint record " + quoted(keyval) + " claims " + std::to_string(n) +
          " constraints; " + (n < 0 ? std::string("none are") : "only " + std::to_string(MAXEQV) + " are") +
          " loaded");
    // Example: a header claiming 120 loads 99 constraints, one claiming -3 loads none.
    n = std::clamp(n, 0, MAXEQV);
  }
  neqv = n;
  // After the count in its first five columns, the header holds the term-record counts of
  // constraints 1 to 9.
  std::span<int> first9(ncards.data(), std::min(n, 9));
  if (fmtread(text, "(5X,9I5)", first9) != 0) badrecord(keyval);
  if (n >= 10) {
    // Count record r holds constraints 10r to 10r+9; for n = 25, records 1 and 2 hold 10-19 and
    // 20-25.
    for (int r = 1; r <= (n - 10) / 10 + 1; ++r) {
      const std::string key = countkey(keyval, r);
      // keyval follows each record read, so it ends on the last one's selector.
      setcols(keyval, 10, 12, cols(key, 10, 12));
      std::string rec(68, ' ');
      if (readexp(iuexp, key, rec) != 0 && report)
        say(" *** WARNING *** Constraint record " + quoted(key) + " is missing");
      const int first = 10 * r;
      const int last = std::min(10 * r + 9, n);
      // Constraint numbers are 1-based, so constraint 10 is at index 9.
      std::span<int> counts(ncards.data() + first - 1, last - first + 1);
      if (fmtread(rec, "(10I5)", counts) != 0) badrecord(key);
    }
  }
  for (int c = 1; c <= n; ++c) {
    if (ncards[c - 1] > MAXCARD) {
      if (report)
        say(" *** WARNING *** Constraint " + std::to_string(c) + " of " + quoted(cols(keyval, 1, 9)) + " claims " +
            std::to_string(ncards[c - 1]) + " term records; only " + std::to_string(MAXCARD) + " are loaded");
      ncards[c - 1] = MAXCARD;
    }
  }
  return true;
}

// The records of the stored set with their texts (trailing blanks dropped): header, count
// records and the term records the counts name, those that are there.
std::map<std::string, std::string> storedset(int iuexp, std::string& keyval) {
  std::map<std::string, std::string> set;
  int n = 0;
  std::array<int, MAXEQV> ncards{};
  if (!readcounts(iuexp, keyval, n, ncards, false)) return set;
  // Keys come from the clamped counts of readcounts, so records beyond the tables' limits are not
  // in the stored set and wrtcnst never deletes them.
  std::vector<std::string> keys{withsel(keyval, "")};
  if (n >= 10)
    for (int r = 1; r <= (n - 10) / 10 + 1; ++r) keys.push_back(countkey(keyval, r));
  for (int c = 1; c <= n; ++c)
    for (int k = 1; k <= ncards[c - 1]; ++k) keys.push_back(termkey(keyval, c, k));
  for (const auto& key : keys) {
    std::string text(68, ' ');
    // A missing record stays out of the map, so it counts as absent when wrtcnst compares.
    if (readexp(iuexp, std::string_view(key), text) == 0) set[key] = std::string(trimmed(text));
  }
  return set;
}

void help(std::string_view cname) {
  fmtwrite(6, "(3A)", " Editing ", cname, " constraint editing option");
  say("  <?> - Type this help listing");
  say("  D s - Delete constraints");
  say("  H   - List some examples of legal constraint lists");
  say("  I   - Insert a new constraint");
  say("  L   - List the current set of constraints");
  say("  X   - Exit to main constraint menu");
  say(" The sequence no. \"s\" may be n, n:m or ALL");
}

}  // namespace

void edtcnhst(int iuexp, int nhst, std::span<const std::string> htyp, std::string_view pfx,
              std::string_view cname) {
  (void)nhst;
  (void)htyp;
  // Only the first 30 characters of the name are used.
  const std::string name(cname.substr(0, std::min<std::size_t>(cname.size(), 30)));
  // Twelve characters: "LEQV ", the prefix padded to four, and a blank selector.
  std::string keyval = "LEQV " + fixed(pfx, 4) + "   ";
  redcnst(iuexp, keyval, edit.NEQV, MAXEQT, edit.EQVNAMS, edit.CONSTR);
  const std::string prompt = "Enter " + name + " constraint " + "option desired (<?>,D,H,I,L,X)";
  // Starting on L lists the set before the first prompt.
  std::string opt = "L";
  for (;;) {
    if (opt == "L") {
      if (edit.NEQV == 0)
        fmtwrite(6, "(3A)", " There are no constraints for ", name, " coefficients");
      else
        lstcnst(keyval, edit.NEQV, MAXEQT, edit.EQVNAMS, edit.CONSTR);
    } else if (opt == "I") {
      if (edit.NEQV >= MAXEQV)
        say(" No more constraints of this type can be used");
      else
        inscnst(edit.NEQV, MAXEQT, edit.EQVNAMS, edit.CONSTR);
    } else if (opt == "D") {
      delcnst(edit.NEQV, MAXEQT, edit.EQVNAMS, edit.CONSTR);
    } else if (opt == "H") {
      cnstex();
    } else if (opt == "X") {
      wrtcnst(iuexp, keyval, edit.NEQV, MAXEQT, edit.EQVNAMS, edit.CONSTR);
      return;
    } else {
      if (opt != "?" && opt != " ") fmtwrite(6, "(3A)", " *** Illegal option - ", opt, " - try again ***");
      help(name);
      // ITYP is passed to redtrmc: 0 for the prompt after the help listing, 1 otherwise once the
      // menu has run.
      edit.ITYP = 0;
    }
    redtrmc(prompt, edit.ITYP, opt);
    upcase(opt);
    edit.ITYP = 1;
  }
}

void redcnst(int iuexp, std::string& keyval, int& neqv, int maxt, EqvNames& eqvnams, EqvValues& constr) {
  // maxt is limited to the tables' 27 positions.
  const int terms = std::clamp(maxt, 0, MAXEQT);
  std::array<int, MAXEQV> ncards{};
  // A missing header leaves neqv 0, so every constraint is cleared below.
  readcounts(iuexp, keyval, neqv, ncards, true);
  for (int c = 1; c <= neqv; ++c) {
    auto& names = eqvnams[c - 1];
    auto& values = constr[c - 1];
    for (auto& s : names) s = std::string(12, ' ');
    values.fill(0.0f);
    for (int k = 1; k <= ncards[c - 1]; ++k) {
      const std::string key = termkey(keyval, c, k);
      setcols(keyval, 10, 12, cols(key, 10, 12));
      std::string text(68, ' ');
      // A missing term record leaves its three positions blank.
      if (readexp(iuexp, key, text) != 0) continue;
      // Record k holds positions 3k-2 to 3k: k = 2 fills terms 4 to 6; a record starting beyond
      // maxt is read but not stored.
      const int first = 3 * k - 2;
      if (first > terms) continue;
      std::vector<FIn> targets;
      for (int j = first; j <= std::min(3 * k, terms); ++j) {
        targets.push_back({FIn::Text, &names[j - 1]});
        targets.push_back({FIn::Real, &values[j - 1]});
      }
      std::string rec = text;
      // A record that does not parse stops the run.
      if (fmtparse(TERMREC, std::span<const std::string>(&rec, 1), targets) != 0) badrecord(key);
      // An older file separates the numbers of a range by "-".
      for (int j = first; j <= std::min(3 * k, terms); ++j) {
        const auto dash = names[j - 1].find('-');
        if (dash != std::string::npos) names[j - 1][dash] = ':';
      }
    }
  }
  // Constraints past neqv are cleared, so no terms of an earlier set remain in the shared tables.
  for (int c = neqv + 1; c <= MAXEQV; ++c) {
    for (auto& s : eqvnams[c - 1]) s = std::string(12, ' ');
    constr[c - 1].fill(0.0f);
  }
}

void wrtcnst(int iuexp, std::string& keyval, int neqv, int maxt, const EqvNames& eqvnams,
             const EqvValues& constr) {
  const int terms = std::clamp(maxt, 0, MAXEQT);
  const int count = std::clamp(neqv, 0, MAXEQV);
  // The records of the set in the order they are written: term records, header, count records.
  std::vector<std::pair<std::string, std::string>> recs;
  std::array<int, MAXEQV> ncards{};
  for (int c = 1; c <= count; ++c) {
    const int n = nterms(eqvnams[c - 1], terms);
    // Three terms per record: 7 terms give (7-1)/3+1 = 3 records, the last holding term 7.
    ncards[c - 1] = (n - 1) / 3 + 1;
    for (int k = 1; k <= ncards[c - 1]; ++k) {
      std::vector<FOut> items;
      for (int j = 3 * k - 2; j <= std::min(3 * k, n); ++j) {
        items.push_back({FOut::Text, 0, 0, 0, eqvnams[c - 1][j - 1]});
        items.push_back({FOut::Real, 0, constr[c - 1][j - 1], 0, {}});
      }
      // The values entered have been checked by their question; only one read from a damaged
      // record can still be too wide.
      std::vector<std::string> texts;
      const int bad = fitrecords(TERMREC, items, texts);
      if (bad >= 0) {
        // Two items per term, so item bad of record k belongs to term 3k-2+bad/2; k = 2, bad = 3
        // names term 5.
        saynofit("Constraint value " + std::string(trimmed(eqvnams[c - 1][3 * k - 3 + bad / 2])), " - not stored");
        continue;
      }
      recs.emplace_back(termkey(keyval, c, k), texts.empty() ? std::string(" ") : texts[0]);
    }
  }
  if (count > 0) {
    // The header repeats the layout readcounts reads: the count, then up to nine term-record
    // counts, all in I5 fields.
    recs.emplace_back(withsel(keyval, ""),
                      fmt("(10I5)", count, std::span<const int>(ncards.data(), std::min(9, count))));
    if (count >= 10) {
      // Same split as readcounts: constraints 10r to 10r+9 in count record r.
      for (int r = 1; r <= (count - 10) / 10 + 1; ++r) {
        const int first = 10 * r;
        const int last = std::min(10 * r + 9, count);
        recs.emplace_back(countkey(keyval, r),
                          fmt("(10I5)", std::span<const int>(ncards.data() + first - 1, last - first + 1)));
      }
    }
  }
  // The stored set stays in the file up to here, so a run that ends inside the editor keeps
  // it. An unchanged set is not written; a changed one only when the file can take the
  // records it adds, and then each record is replaced in place before the stored records the
  // new set has no more are deleted.
  const std::map<std::string, std::string> stored = storedset(iuexp, keyval);
  std::map<std::string, std::string> now;
  std::vector<std::string> keys;
  for (const auto& [key, text] : recs) {
    now[key] = std::string(trimmed(text));
    keys.push_back(key);
  }
  // An empty set over nothing stored compares equal and writes nothing; an empty set over a stored
  // one passes the room check with no keys and deletes every stored record.
  if (now == stored) return;
  if (!roomfor(iuexp, keys, "the constraint set " + std::string(trimmed(cols(keyval, 1, 9))) + " is left as it was"))
    return;
  for (const auto& [key, text] : recs) writexp(iuexp, key, text);
  for (const auto& [key, text] : stored)
    if (now.count(key) == 0) readexp(iuexp, std::string_view(key), std::string("DELETE"));
}

void lstcnst(std::string_view keyval, int neqv, int maxt, const EqvNames& eqvnams, const EqvValues& constr) {
  const int terms = std::clamp(maxt, 0, MAXEQT);
  // The first nine key characters, "LEQV " and the prefix, with a blank head each constraint's
  // line.
  const std::string head = fixed(cols(keyval, 1, 9), 9) + " ";
  for (int c = 1; c <= std::clamp(neqv, 0, MAXEQV); ++c) {
    std::vector<FOut> items;
    items.push_back({FOut::Text, 0, 0, 0, head});
    items.push_back({FOut::Int, c, 0, 0, {}});
    const int n = nterms(eqvnams[c - 1], terms);
    for (int j = 1; j <= n; ++j) {
      items.push_back({FOut::Text, 0, 0, 0, eqvnams[c - 1][j - 1]});
      items.push_back({FOut::Real, 0, constr[c - 1][j - 1], 0, {}});
    }
    // Continuation lines start with 13 blanks, the width of the head, its blank and the two-digit
    // number, so further terms line up under the first three.
    fmtwriterecords(6, fmtrecords("(1X,A,I2,3(A,1X,F8.4),:,/,(13X,3(A,1X,F8.4),:))", items));
  }
}

void inscnst(int& neqv, int maxt, EqvNames& eqvnams, EqvValues& constr) {
  // A negative count or a full set adds nothing.
  if (neqv < 0 || neqv >= MAXEQV) return;
  const int terms = std::clamp(maxt, 0, MAXEQT);
  // The constraint is counted before its terms are read, so a blank answer at the first term
  // leaves an empty constraint, which delcnst drops when it next runs.
  neqv = neqv + 1;
  auto& names = eqvnams[neqv - 1];
  auto& values = constr[neqv - 1];
  for (auto& s : names) s = std::string(12, ' ');
  values.fill(0.0f);
  for (int j = 1; j <= terms; ++j) {
    std::string ans(6, ' ');
    std::string word;
    int flag = 1;
    for (;;) {
      // flag is 1 on the first prompt of a term and 0 on each repeat after a refused answer.
      redtrmc("Enter histogram and constraint value(<CR> to terminate)", flag, ans);
      flag = 0;
      upcase(ans);
      // findtext gives the 1-based position of the first blank, so l is the word's length; 0 from
      // it, no blank, makes l negative.
      const int l = findtext(ans, " ") - 1;
      if (l == 0) return;
      if (l < 0) continue;  // a word filling all six characters
      word = ans.substr(0, l);
      if (word == "ALL") break;
      int ierr = 0;
      const int p = findtext(word, ":");
      const float v = p > 0 ? sgflotx(word, p - 1, ierr) : sgflotx(word, l, ierr);
      // Each histogram number must be at least 1 and below 100.
      if (!(v >= 1.0f && v < 100.0f)) continue;
      // Up to two characters is one histogram such as 12; a longer word must be a range such as
      // 2:3, whose second number is checked too, so 123 or 2:300 is asked again.
      if (l <= 2) break;
      if (p > 0) {
        const float w = sgflotx(std::string_view(word).substr(p), l - p, ierr);
        if (w >= 1.0f && w < 100.0f) break;
      }
    }
    // The leading blank gives the stored form " 2", " 2:3" or " ALL".
    names[j - 1] = fixed(" " + word, 12);
    float value = values[j - 1];
    // The fitsterm check ties the value to what its term-record field can hold.
    askstorable("Enter constraint value", 1, value, "The constraint value", [&value] { return fitsterm(value); });
    values[j - 1] = value;
    // ALL covers every histogram, so it ends the constraint.
    if (word == "ALL") return;
  }
}

void delcnst(int& neqv, int maxt, EqvNames& eqvnams, EqvValues& constr) {
  (void)maxt;
  std::string ans(8, ' ');
  redtrmc("Enter parameter constraints to be deleted", 1, ans);
  upcase(ans);
  int ibeg = 0;
  int ifin = 0;
  const int count = std::clamp(neqv, 0, MAXEQV);
  // A bad sequence, or one outside 1..count, deletes nothing.
  if (readseq(ans, count, ibeg, ifin) != 0) {
    say(" Constraints not found - none deleted");
    return;
  }
  for (int c = ibeg; c <= ifin; ++c) {
    for (auto& s : eqvnams[c - 1]) s = std::string(12, ' ');
    constr[c - 1].fill(0.0f);
  }
  // Compacts the tables: the chosen constraints and any other whose first term is blank are
  // dropped, and the rest move down in order.
  int kept = 0;
  for (int c = 1; c <= count; ++c) {
    if (lentrim(eqvnams[c - 1][0]) == 0) continue;
    ++kept;
    if (kept != c) {
      eqvnams[kept - 1] = eqvnams[c - 1];
      constr[kept - 1] = constr[c - 1];
    }
  }
  // Clears the positions vacated by the compaction.
  for (int c = kept + 1; c <= count; ++c) {
    for (auto& s : eqvnams[c - 1]) s = std::string(12, ' ');
    constr[c - 1].fill(0.0f);
  }
  neqv = kept;
  // The count printed is the chosen range only; empty constraints dropped with it are not
  // included.
  fmtwrite(6, "(I3,A)", ifin - ibeg + 1, " constraints deleted - remaining constraints renumbered");
}

void cnstex() {
  say(" Examples of legal constraints");
  say("  ALL 1.0 - to constrain all histograms to have the same values");
  say("           of this coefficient");
  say("  2:3 1.0 - to constrain histograms 2 and 3 to have");
  say("           the same values of this coefficient");
  say("  1 1.0 2 1.0 - is equivalent to 1:2 1.0");
  say(" Deletion of constraints is either one at a time");
  say("   or all at once if ALL - is given as answer");
  say("   Warning --- Constraint nos. change on deletions");
  say("");
  say("  Currently no checks are made to ensure that you got it right");
}

int readseq(std::string_view str, int max, int& ibeg, int& ifin) {
  // The word must end at a blank; an answer with no blank, or starting with one, fails.
  if (str.empty()) return 1;
  const auto blank = str.find(' ');
  if (blank == std::string_view::npos || blank == 0) return 1;
  const std::string_view word = str.substr(0, blank);
  if (word == "ALL") {
    ibeg = 1;
    ifin = max;
    return 0;
  }
  // A part read as (Iw), w its length; an empty part is a blank field.
  auto number = [](std::string_view s, int& v) {
    v = 0;
    if (s.empty()) return true;
    return fmtread(s, "(I" + std::to_string(s.size()) + ")", v) == 0;
  };
  const auto colon = word.find(':');
  if (colon == std::string_view::npos) {
    if (!number(word, ibeg)) return 1;
    ifin = ibeg;
    // A single number gives a one-constraint range: "3" is 3..3.
    return ibeg >= 1 && ibeg <= max ? 0 : 1;
  }
  if (!number(word.substr(0, colon), ibeg) || !number(word.substr(colon + 1), ifin)) return 1;
  // Example: "2:4" with max 5 gives 2..4; "4:2", ":3" (start 0) or "2:6" fails.
  return ibeg >= 1 && ibeg <= max && ifin >= ibeg && ifin <= max ? 0 : 1;
}

float sgflotx(std::string_view str, int n, int& ierr) {
  int pos = 1;
  // n is clamped to str's length, and the parse starts at its first character.
  const int len = std::clamp(n, 0, static_cast<int>(str.size()));
  return sgflot(str, pos, len, 0, 0.0f, ierr);
}

}  // namespace kvel
