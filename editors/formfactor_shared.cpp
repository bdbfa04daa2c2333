/*
 * Helpers shared by the form-factor editors: stopping on an unreadable record, resetting an
 * editor's state, the atom-type question, evaluating the four-Gaussian curve, and the special
 * types' tables. A table is stored as a count record (ffstem plus two blanks, I5) and one pair of
 * records per eight points, numbered 1, 2, ...: sin(theta)/lambda under stlstem and form factors
 * under ffstem. rdtable reads the count first and then the rows in pairs. wrtable formats and
 * checks every row and the file's room before it writes anything, then deletes higher-numbered
 * records left from a longer table.
 */
#include "editors/formfactor_shared.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "crystal/atomtype.hpp"
#include "editors/exprecord.hpp"
#include "editors/fitrecord.hpp"
#include "plot/curve.hpp"
#include "plot/plot.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "store/answers.hpp"
#include "store/isam.hpp"

namespace kvel::ffshared {

void badrecord(std::string_view key) {
  // stop() ends the run, as badrecord is declared noreturn.
  say(" *** ERROR - Experiment file record \"" + std::string(trimmed(key)) + "\" does not fit its layout");
  stop();
}

void EditorState::start(std::string_view ylab) {
  NDAT = 0;
  ANS = "A";
  T4 = std::string(4, ' ');
  XLAB = fixed("Sin(\\gH/\\gl)", 25);
  YLAB = fixed(ylab, 25);
}

void asktype(std::string& t4, std::string& t6) {
  std::string atyp(8, ' ');
  redtrmc(" Enter atom type (QA,.. for special)", 1, atyp);
  upcase(atyp);
  atfftyp(atyp, t4, t6);
}

const char* const COEFFNAMES[9] = {"A1", "B1", "A2", "B2", "A3", "B3", "A4", "B4", "C"};

// n must lie in 0..MAXFFDAT for first(n); callers pass NDAT.
std::span<const float> firstpts(std::span<const float, MAXFFDAT> v, int n) { return v.first(n); }

float ffval(std::span<const float, 9> fac, float s) {
  const float sq = s * s;
  // C is at index 8, and the pairs (A, B) sit at indices 2i and 2i+1, matching COEFFNAMES.
  float f = fac[8];
  for (int i = 0; i < 4; ++i) f += fac[2 * i] * std::exp(-fac[2 * i + 1] * sq);
  return f;
}

namespace {

const char* const TABOUT = "(8F8.4)";

// I2 gives a two-character number, for example 3 -> " 3", so a 10-character stem becomes a
// 12-character key.
std::string recno(int ii) { return fmt("(I2)", ii); }

// This is the ceiling of ndat/8 for ndat >= 1: 8 -> 1, 9 -> 2, 100 -> 13.
int recordsfor(int ndat) { return (ndat - 1) / 8 + 1; }

// Points 8(ii-1)+1 .. min(8 ii, ndat) of one record; a missing record gives zeros.
void rdrow(int iuexp, const std::string& key, int ii, int ndat, std::span<float, MAXFFDAT> v) {
  std::string text(68, ' ');
  readexp(iuexp, key, text);
  const int first = 8 * (ii - 1);
  // The last row may be short: with ndat = 10 and ii = 2, first = 8 and n = 2, so only the row's
  // first two fields are read.
  const int n = std::min(8, ndat - first);
  std::span<float> row = v.subspan(first, n);
  if (fmtread(text, TABOUT, row) != 0) badrecord(key);
}

}  // namespace

void rdtable(int iuexp, std::string_view ffstem, std::string_view stlstem, int& ndat,
             std::span<float, MAXFFDAT> stlo, std::span<float, MAXFFDAT> ff) {
  const std::string countkey = std::string(ffstem) + "  ";
  std::string text(68, ' ');
  readexp(iuexp, countkey, text);
  int n = 0;
  if (fmtread(text, "(I5)", n) != 0) badrecord(countkey);
  // A count above the arrays' size is clipped with a warning, and a negative count becomes 0
  // through the max below.
  if (n > MAXFFDAT) {
    fmtwrite(6, "(A,I5,A)", " *** WARNING *** Record \"" + std::string(trimmed(countkey)) + "\" counts", n,
             " points; only the first 100 are used");
    n = MAXFFDAT;
  }
  ndat = std::max(n, 0);
  if (ndat == 0) return;
  for (int ii = 1; ii <= recordsfor(ndat); ++ii) {
    rdrow(iuexp, std::string(stlstem) + recno(ii), ii, ndat, stlo);
    rdrow(iuexp, std::string(ffstem) + recno(ii), ii, ndat, ff);
  }
}

void wrtable(int iuexp, std::string_view ffstem, std::string_view stlstem, int ndat,
             std::span<const float, MAXFFDAT> stlo, std::span<const float, MAXFFDAT> ff) {
  if (ndat <= 0) {
    say(" No form factor table present");
    return;
  }
  // Every record is formatted and checked, and the file's room for them, before the first one
  // is written, so a table is either written whole or not at all.
  const int nrec = recordsfor(ndat);
  // 13 is recordsfor(MAXFFDAT), the most rows a table can need.
  std::array<std::string, 13> stlrec, ffrec;
  for (int ii = 1; ii <= nrec; ++ii) {
    const int first = 8 * (ii - 1);
    const int n = std::min(8, ndat - first);
    // bad indexes within the row, so first + bad + 1 is the point's number from 1; for example,
    // row 2 with bad = 3 names point 12.
    int bad = fitfmt(stlrec[ii - 1], TABOUT, stlo.subspan(first, n));
    const char* what = "Sin(theta)/lambda";
    // The form factors of a row are formatted only when its sin(theta)/lambda values fit, so the
    // message names the first failing array of that row.
    if (bad < 0) {
      bad = fitfmt(ffrec[ii - 1], TABOUT, ff.subspan(first, n));
      what = "The form factor";
    }
    if (bad >= 0) {
      saynofit(std::string(what) + " of point " + std::to_string(first + bad + 1), " - nothing written");
      return;
    }
  }
  std::vector<std::string> keys{std::string(ffstem) + "  "};
  for (int ii = 1; ii <= nrec; ++ii) {
    keys.push_back(std::string(stlstem) + recno(ii));
    keys.push_back(std::string(ffstem) + recno(ii));
  }
  if (!roomfor(iuexp, keys, "the form factor table is left as it was")) return;
  writexp(iuexp, std::string(ffstem) + "  ", fmt("(I5)", ndat));
  for (int ii = 1; ii <= nrec; ++ii) {
    writexp(iuexp, std::string(stlstem) + recno(ii), stlrec[ii - 1]);
    writexp(iuexp, std::string(ffstem) + recno(ii), ffrec[ii - 1]);
  }
  // Records left from a longer table would only mislead a reader of the file.
  for (int ii = nrec + 1; ii <= 99; ++ii) {
    std::string del = "DELETE";
    readexp(iuexp, std::string(stlstem) + recno(ii), del);
    del = "DELETE";
    readexp(iuexp, std::string(ffstem) + recno(ii), del);
  }
}

void listtable(int ndat, std::span<const float, MAXFFDAT> stlo, std::span<const float, MAXFFDAT> ff) {
  say(" Special form factor table is used");
  // The five header pieces are 14 characters each, the width of one F6.3,F8.3 pair, so they stand
  // above the five points per line.
  fmtwrite(6, "(5A)", " sth/l    ff  ", " sth/l    ff  ", " sth/l    ff  ", " sth/l    ff  ", " sth/l    ff  ");
  std::vector<FOut> v;
  for (int i = 0; i < ndat; ++i) {
    fdetail::add(v, stlo[i]);
    fdetail::add(v, ff[i]);
  }
  fmtwriterecords(6, fmtrecords("(5(F6.3,F8.3))", v));
}

void plot(int npts, std::span<const float> x, std::span<const float> y, float tmin, float tmax, int ncalc,
          std::span<const float> xc, std::span<const float> yc, int iflags, std::string_view title1,
          std::string_view title2, std::string_view xlab, std::string_view ylab) {
  // Static zeros sized MAXFFDAT; first(npts) needs npts <= 100, and the callers pass at most 100.
  static const std::array<int, MAXFFDAT> noflags{};
  const std::array<std::string, 3> title{fixed(title1, 66), fixed(title2, 66), std::string(66, ' ')};
  strtgr("Form Factor");
  plothst(npts, x, y, tmin, tmax, ncalc, xc, yc, iflags, title, fixed(xlab, 25), fixed(ylab, 25), 0,
          std::span<const int>(noflags).first(npts), 0);
}

}  // namespace kvel::ffshared
