#include "difcon/cad4.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <string>

#include "crystal/cell.hpp"
#include "crystal/orient.hpp"
#include "crystal/spacegroup.hpp"
#include "difcon/lcm.hpp"
#include "editors/composition.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/answers.hpp"
#include "store/isam.hpp"
#include "store/keys.hpp"
#include "store/listing.hpp"
#include "store/reflections.hpp"
#include "store/terminal.hpp"

namespace kvel {

namespace {

constexpr int RECLEN = 66;

const char* const TYPE1 = "(2X,I6,3I5,1X,6A1,F7.0,I4,I6,I7,I6)";
const char* const TYPE2 = "(2X,I6,F8.2,3F9.3,F7.3,F7.0)";
const char* const TYPE21 = "(2X,I6,A)";
const char* const TYPE3X = "(4X,3F9.0,2X,3F9.0)";

// What the reader keeps for the whole run.
struct Cad4State {
  std::array<float, 6> ATNCOF{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  bool FIRST = true;
  std::string NAME = std::string(RECLEN, ' ');
  Mat3 ORTMAT{};
  std::array<float, 3> ABC{};
  std::array<float, 3> CANG{};
  std::array<float, 3> OANG{};
  float LAMBDA2 = 0.0f;
  float BETA = 0.0f;
  int ISEQ = 0;
  float XRAYT = 0.0f;
  int ISTD = 0;
  int KSTD = 0;
  int ISKP = 0;
};
Cad4State cad4state;

void listrec(int ilist, const std::string& rec) {
  lncount(ilist, 1);
  fmtwrite(ilist, "(A)", rec);
}

// A message on the terminal and, when the listing is a file, on the listing too.
void report(int iterm, int ilist, const std::string& line) {
  fmtwrite(iterm, "(A)", line);
  if (ilist != iterm) listrec(ilist, line);
}

std::string fname(std::string_view cadfil) { return std::string(trimmed(cadfil)); }

[[noreturn]] void badrecord(int iterm, int ilist, std::string_view cadfil, int nrec, const std::string& rec) {
  report(iterm, ilist,
         fmt("(A,I0,A)", " *** ERROR - Record ", nrec, " of the CAD-4 file " + fname(cadfil) +
                                                           " does not fit its layout:"));
  report(iterm, ilist, " " + std::string(trimmed(rec)));
  stop("DIFCON aborted");
}

// A number of a record that is not finite (NaN, an infinity) would reach the experiment and
// reflection files: the record is refused.
void finite(int iterm, int ilist, std::string_view cadfil, int nrec, const std::string& rec,
            std::initializer_list<float> values) {
  for (float v : values)
    if (!std::isfinite(v)) {
      report(iterm, ilist,
             fmt("(A,I0,A)", " *** ERROR - Record ", nrec, " of the CAD-4 file " + fname(cadfil) +
                                                               " holds a number that is not finite:"));
      report(iterm, ilist, " " + std::string(trimmed(rec)));
      stop("DIFCON aborted");
    }
}

[[noreturn]] void overlimit(int iterm, int ilist, std::string_view cadfil, const std::string& what) {
  report(iterm, ilist, " *** ERROR - The CAD-4 file " + fname(cadfil) + " holds " + what);
  stop("DIFCON aborted");
}

// The attenuator factors of the instrument set's "ATTN" records for wavelength LAMBDA: the
// first such record in key order and the one after it are examined. The record after it is
// taken only when it is an "ATTN" record too: any other record of the set would have its
// text read as a wavelength and six factors, and either stop the run or load numbers that
// are no attenuator factors.
void attnrecs(int iuexp, int iterm, int ilist, std::string_view instkey, float lambda) {
  std::string prefix = std::string(instkey) + "ATTN";
  std::string text(68, ' ');
  if (readexp(iuexp, prefix, text) != 0) return;
  // The prefix read hands back the rest of the key before the text; the record itself is
  // read again under its full key so that its own columns are examined.
  std::string key = prefix + text.substr(0, 2);
  readexp(iuexp, key, text);
  for (int n = 0; n < 2; ++n) {
    if (n == 1) {
      key = std::string(12, ' ');
      if (readexp(iuexp, key, text) != 0) return;
      if (key.compare(0, prefix.size(), prefix) != 0) return;
    }
    float wave = 0.0f;
    if (fmtread(cols(text, 1, 8), "(F8.5)", wave) != 0) {
      report(iterm, ilist, " *** ERROR - The instrument record " + key + " does not fit its layout (F8.5,6F8.5)");
      stop("DIFCON aborted");
    }
    if (std::fabs(wave - lambda) < 0.1f) {
      std::array<float, 6> f = cad4state.ATNCOF;
      if (fmtread(cols(text, 9, 56), "(6F8.5)", f) != 0) {
        report(iterm, ilist, " *** ERROR - The instrument record " + key + " does not fit its layout (F8.5,6F8.5)");
        stop("DIFCON aborted");
      }
      cad4state.ATNCOF = f;
      return;
    }
  }
}

// An axis sign factor from the instrument record INSTKEY + NAME, 1.0 without one.
float axissign(int iuexp, int iterm, int ilist, std::string_view instkey, std::string_view name) {
  std::string key = std::string(instkey) + std::string(name);
  std::string text(68, ' ');
  float sign = 1.0f;
  if (readexp(iuexp, key, text) == 0 && fmtread(cols(text, 1, 10), "(F10.0)", sign) != 0) {
    report(iterm, ilist, " *** ERROR - The instrument record " + key + " does not fit its layout (F10.0)");
    stop("DIFCON aborted");
  }
  return sign;
}

// The attenuator dialogue and the axis signs, on the first orientation record.
void firstorient(int iuexp, int iterm, int ilist, std::string_view instkey, float lambda) {
  attnrecs(iuexp, iterm, ilist, instkey, lambda);
  fmtwrite(iterm, "(A)", " Attenuator coefs. are");
  fmtwrite(iterm, "(6F8.4)", cad4state.ATNCOF);
  fmtwrite(iterm, "(A)", " Enter new values or a \"/\"");
  for (int i = 1; i <= 6; ++i) redtrmr(fmt("(A,I1,A)", "Enter ATNCOF(", i, ")"), 1, cad4state.ATNCOF[i - 1]);
  SET_ANGS.SETANG[21] = axissign(iuexp, iterm, ilist, instkey, "CHIR  ");
  SET_ANGS.SETANG[22] = axissign(iuexp, iterm, ilist, instkey, "PHIR  ");
  SET_ANGS.SETANG[23] = axissign(iuexp, iterm, ilist, instkey, "OMGR  ");
}

void showorient(int unit, int nref, float lambda) {
  fmtwrite(unit, "(/,1X,\" Nref =\",I5,\" Last iseq =\",I5,\"   Exposure time =\",F9.0,\"  Lambda =\",F8.5)", nref,
           cad4state.ISEQ, cad4state.XRAYT, lambda);
  for (int i = 1; i <= 3; ++i)
    fmtwrite(unit, "(1P3E15.7)", cad4state.ORTMAT[m3(i, 1)], cad4state.ORTMAT[m3(i, 2)], cad4state.ORTMAT[m3(i, 3)]);
  fmtwrite(unit, "(\"  Lattice constants are\",3F8.4,3F8.2)", cad4state.ABC, cad4state.CANG);
  fmtwrite(unit, "(3(A,F8.2))", " Phi =", cad4state.OANG[0], " Chi = ", cad4state.OANG[1], " Omega = ",
           cad4state.OANG[2]);
}

// The cell, wavelength, orientation, file and run-name records of a saved orientation.
void saveorient(int iuexp, int iterm, int ihst, int iphas, std::string_view cadfil, float lambda) {
  symminp(iuexp, iphas, SPGCOMI, SPGCHRI.SPG);
  cellchk(iterm, SPGCOMI.ILAUE, SPGCOMI.NAXISX, cad4state.ABC, cad4state.CANG);
  std::string crs = crskey(iphas);
  writexp(iuexp, crs + "ABC   ", fmt("(3F10.5)", cad4state.ABC));
  writexp(iuexp, crs + "ANGLES", fmt("(3F10.5)", cad4state.CANG));
  // The volume of the cell written beside it, so positive also for a left-handed matrix.
  std::array<float, 6> rmten{};
  float vol = 0.0f;
  celvol(cad4state.ABC, cad4state.CANG, rmten, vol);
  writexp(iuexp, crs + "CELVOL", fmt("(F15.3)", vol));
  std::string hst = fmt("(A,I3)", "HST", ihst);
  writexp(iuexp, hst + "LAMBDA", fmt("(3F10.6)", lambda, cad4state.LAMBDA2, cad4state.BETA));
  writexp(iuexp, hst + "O-PHI ", fmt("(F10.3)", cad4state.OANG[0]));
  writexp(iuexp, hst + "O-CHI ", fmt("(F10.3)", cad4state.OANG[1]));
  writexp(iuexp, hst + "O-OMG ", fmt("(F10.3)", cad4state.OANG[2]));
  writexp(iuexp, hst + "  HFIL", "  " + fixed(cadfil, RECLEN));
  writexp(iuexp, hst + "  HNAM", "  " + cad4state.NAME);
}

// One call of cad4read: its units and names, its results, and what its record steps share.
struct ReadCall {
  int iuexp, iterm, ilist, ihst, iphas;
  std::string_view instkey, cadfil;
  float& etime;
  float& lambda;
  int& nref;
  int nrec = 0;              // records read
  int rec31 = 0;             // the last type-31 record: its number and text
  std::string text31{};
  bool lambdaseen = false;   // whether an orientation record gave a wavelength yet
  bool timed = true;         // false while a taken measurement waits for its type-2 record
};

void startread(ReadCall& c) {
  LCM.NPSCAN = -1;
  LCM.NSTD = 0;
  LCM.MAXMEAS = 0;
  c.nref = 0;
  c.etime = 0.0f;
  cad4state.ISEQ = 0;
}

int rectype(const std::string& rec) {
  int itype = 0;
  if (fmtread(cols(rec, 1, 2), "(I2)", itype) != 0) itype = 0;
  return itype;
}

// A file that ends inside a record: a last line without its line end that stops before the
// columns its layout reads is not taken with the missing columns read as blanks. True when
// RAW, the last line, is such a record (reported).
bool cutshort(const ReadCall& c, const std::string& raw, const std::string& rec, int itype) {
  const int need = itype == 1 || itype == 31 || itype == 32 ? 60 : itype == 2 ? 57 : 0;
  if (static_cast<int>(raw.size()) >= need) return false;
  report(c.iterm, c.ilist, " *** WARNING *** The last record of " + fname(c.cadfil) + " is cut short and is left out:");
  report(c.iterm, c.ilist, " " + std::string(trimmed(rec)));
  return true;
}

// Whether the file open on IUNIT holds a CAD-4 record: a record of type 1, 2, 21, 31 or 32,
// as the reader aligns it, that fits its layout. A line that cannot be read before one is
// found is left to the reader to report. The file is left at its first record.
bool holdscad4(int iunit) {
  std::string raw;
  bool found = false;
  int st = 0;
  while (!found && (st = readtext(iunit, raw)) == 0) {
    std::string rec = fixed(raw, RECLEN);
    cad4algn(rec);
    int iseq = 0, h = 0, k = 0, l = 0, npi = 0, bgl = 0, ipeak = 0, bgr = 0;
    std::array<std::string, 6> iflag;
    iflag.fill(std::string(1, ' '));
    float psir = 0.0f;
    std::array<float, 6> v{};
    std::string name(RECLEN - 8, ' ');
    switch (rectype(rec)) {
      case 1: found = fmtread(rec, TYPE1, iseq, h, k, l, iflag, psir, npi, bgl, ipeak, bgr) == 0; break;
      case 2: found = fmtread(rec, TYPE2, iseq, v[0], v[1], v[2], v[3], v[4], v[5]) == 0; break;
      case 21: found = fmtread(rec, TYPE21, iseq, name) == 0; break;
      case 31:
      case 32: found = fmtread(rec, TYPE3X, v) == 0; break;
      default: break;
    }
  }
  rewindunit(iunit);
  return found || st > 0;
}

// The net intensity FI and its standard deviation SIG of a measurement's counts. NPI is the
// scan-speed divisor; a negative NPI tells the second attenuator.
void netintensity(int ipeak, int bgl, int bgr, int npi, float& fi, float& sig) {
  int iatno = 1;
  if (npi < 0) {
    iatno = 2;
    npi = -npi;
  }
  const float atn = cad4state.ATNCOF[iatno - 1];
  fi = static_cast<float>(ipeak - 2 * (bgl + bgr)) / static_cast<float>(npi) * atn;
  sig = std::sqrt(static_cast<float>(ipeak + 4 * (bgl + bgr))) / static_cast<float>(npi) * atn;
}

void adddata(ReadCall& c, int jhkl, float fi, float sig, float psir) {
  if (c.nref == LCM_MAXREF)
    overlimit(c.iterm, c.ilist, c.cadfil, fmt("(A,I0,A)", "more than ", LCM_MAXREF, " data reflections"));
  const int n = ++c.nref;
  LCM.REFHKL[n - 1] = jhkl;
  LCM.REFI[n - 1] = fi;
  LCM.REFSIG[n - 1] = sig;
  LCM.REFPSI[n - 1] = psir;
  LCM.REFT[n - 1] = 0.0f;
  LCM.IPSI[n - 1] = 0;
}

// Type 1, a measurement. A standard (flag 1 "I") or a data reflection (flag 2 "*" or "D",
// flag 4 not "T") with usable counts goes into LCM; any other is passed over, and the
// type-2 record after it with it.
void measurement(ReadCall& c, const std::string& rec) {
  auto& st = cad4state;
  int iseq = 0, h = 0, k = 0, l = 0, npi = 0, bgl = 0, ipeak = 0, bgr = 0;
  std::array<std::string, 6> iflag;
  iflag.fill(std::string(1, ' '));
  float psir = 0.0f;
  if (fmtread(rec, TYPE1, iseq, h, k, l, iflag, psir, npi, bgl, ipeak, bgr) != 0) {
    st.ISKP = 1;
    return;
  }
  st.ISEQ = iseq;
  st.KSTD = 0;
  const bool standard = iflag[0] == "I";
  const bool data = !standard && (iflag[1] == "*" || iflag[1] == "D") && iflag[3] != "T";
  if (!standard && !data) {
    listrec(c.ilist, rec);
    st.ISKP = 1;
    return;
  }
  // Counts that give no intensity, or indices the packed form cannot hold.
  const long long varsum = static_cast<long long>(ipeak) + 4LL * (static_cast<long long>(bgl) + bgr);
  if (npi == 0 || varsum <= 0 || std::abs(h) > 255 || std::abs(k) > 255 || std::abs(l) > 255) {
    const char* const why = npi == 0 || varsum <= 0 ? " has no usable counts" : " has indices beyond 255";
    report(c.iterm, c.ilist,
           fmt("(A,I0,A)", " *** WARNING *** Reflection ", iseq, " of " + fname(c.cadfil) + why + " and is left out:"));
    report(c.iterm, c.ilist, " " + std::string(trimmed(rec)));
    st.ISKP = 1;
    return;
  }
  float fi = 0.0f, sig = 0.0f;
  netintensity(ipeak, bgl, bgr, npi, fi, sig);
  st.ISKP = 0;
  if (standard) {
    st.KSTD = 1;
    addstdmeas(c.iterm, c.ilist, c.cadfil, pack(h, k, l), fi, sig);
  } else {
    finite(c.iterm, c.ilist, c.cadfil, c.nrec, rec, {psir});
    adddata(c, pack(h, k, l), fi, sig, psir);
  }
  c.timed = false;
}

// Type 2, the angles and exposure time of the measurement before it: the time of the taken
// measurement with the same sequence number. A type-2 record of a measurement passed over is
// listed.
void measurementtime(ReadCall& c, const std::string& rec) {
  auto& st = cad4state;
  if (st.ISKP == 1) {
    listrec(c.ilist, rec);
    return;
  }
  int nseq = 0;
  float theta = 0, phik = 0, omk = 0, kappa = 0, width = 0, xrayt = 0;
  if (fmtread(rec, TYPE2, nseq, theta, phik, omk, kappa, width, xrayt) != 0)
    badrecord(c.iterm, c.ilist, c.cadfil, c.nrec, rec);
  finite(c.iterm, c.ilist, c.cadfil, c.nrec, rec, {xrayt});
  st.XRAYT = xrayt;
  // A type-2 record before any taken type-1 record has no measurement to time.
  if (nseq == st.ISEQ && !c.timed) {
    if (st.KSTD == 0)
      LCM.REFT[c.nref - 1] = c.etime + st.XRAYT;
    else
      LCM.STDT[st.ISTD - 1][LCM.MAXMEAS - 1] = c.etime + st.XRAYT;
    c.timed = true;
  }
}

// Type 21, the name of a run. A run numbered from below the last sequence number starts its
// exposure time again: the time of the run before is added to the time axis.
void runname(ReadCall& c, const std::string& rec) {
  auto& st = cad4state;
  int nxref = 0;
  std::string name(RECLEN - 8, ' ');
  if (fmtread(rec, TYPE21, nxref, name) != 0) badrecord(c.iterm, c.ilist, c.cadfil, c.nrec, rec);
  st.NAME = fixed(name, RECLEN);
  if (nxref < st.ISEQ) c.etime += st.XRAYT;
}

// Type 31, rows 1 and 2 of the orientation matrix.
void orientrows(ReadCall& c, const std::string& rec) {
  std::array<float, 6> v{};
  if (fmtread(rec, TYPE3X, v) != 0) badrecord(c.iterm, c.ilist, c.cadfil, c.nrec, rec);
  finite(c.iterm, c.ilist, c.cadfil, c.nrec, rec, {v[0], v[1], v[2], v[3], v[4], v[5]});
  for (int j = 1; j <= 3; ++j) {
    cad4state.ORTMAT[m3(1, j)] = v[j - 1];
    cad4state.ORTMAT[m3(2, j)] = v[j + 2];
  }
  c.rec31 = c.nrec;
  c.text31 = rec;
}

// "The orientation matrix of records 2 and 3 of the CAD-4 file NAME": the type-31 record its
// rows 1 and 2 came from, when there was one, and the type-32 record just read.
std::string matrixof(const ReadCall& c) {
  std::string recs =
      c.rec31 > 0 ? fmt("(A,I0,A,I0)", "records ", c.rec31, " and ", c.nrec) : fmt("(A,I0)", "record ", c.nrec);
  return "The orientation matrix of " + recs + " of the CAD-4 file " + fname(c.cadfil);
}

// A matrix that gives no cell (a zero determinant, a cell or volume that is not finite, or one
// too large for the cell records) is refused: it would write no cell or a cell of infinities
// or asterisks into the experiment.
void givescell(const ReadCall& c, const std::string& rec) {
  const auto& st = cad4state;
  const char* why = nullptr;
  const float det = caldet(st.ORTMAT);
  // Rows that are dependent up to the rounding of their digits leave a determinant that is
  // rounding only: far below the product of the lengths of the rows.
  float rows = 1.0f;
  for (int i = 1; i <= 3; ++i)
    rows *= std::hypot(st.ORTMAT[m3(i, 1)], st.ORTMAT[m3(i, 2)], st.ORTMAT[m3(i, 3)]);
  if (det == 0.0f || std::fabs(det) < 1.0E-6f * rows) {
    why = "its determinant is zero";
  } else {
    std::array<float, 3> abc{}, ang{}, rot{};
    abcpco(st.ORTMAT, abc, ang, rot);
    std::array<float, 6> rmten{};
    float vol = 0.0f;
    celvol(abc, ang, rmten, vol);
    // The inversion takes a determinant below 1.0E-30 as 1.0E-30: the matrix's own volume
    // 1/|det| tells such a cell.
    const float mvol = 1.0f / std::fabs(det);
    bool finite = std::isfinite(mvol) && std::isfinite(vol) && vol > 0.0f;
    for (const auto* v : {&abc, &ang, &rot})
      for (float x : *v) finite = finite && std::isfinite(x);
    if (!finite)
      why = "its cell is not finite";
    else if (std::max({abc[0], abc[1], abc[2]}) >= 1.0E4f || std::max(vol, mvol) >= 1.0E11f)
      why = "its cell does not fit the cell records";
  }
  if (why == nullptr) return;
  report(c.iterm, c.ilist, " *** ERROR - " + matrixof(c) + " gives no cell: " + why);
  if (c.rec31 > 0) report(c.iterm, c.ilist, " " + std::string(trimmed(c.text31)));
  report(c.iterm, c.ilist, " " + std::string(trimmed(rec)));
  stop("DIFCON aborted");
}

// Type 32, row 3 of the orientation matrix and the wavelengths: the orientation is complete.
// The first one brings the attenuator dialogue and the axis signs; each is shown, and saved
// when it is the run's first or the user wants it.
void orientation(ReadCall& c, const std::string& rec) {
  auto& st = cad4state;
  std::array<float, 3> row{};
  float lambda = 0, lambda2 = 0, beta = 0;
  if (fmtread(rec, TYPE3X, row, lambda, lambda2, beta) != 0) badrecord(c.iterm, c.ilist, c.cadfil, c.nrec, rec);
  finite(c.iterm, c.ilist, c.cadfil, c.nrec, rec, {row[0], row[1], row[2], lambda, lambda2, beta});
  for (int j = 1; j <= 3; ++j) st.ORTMAT[m3(3, j)] = row[j - 1];
  givescell(c, rec);
  c.lambda = lambda;
  st.LAMBDA2 = lambda2;
  st.BETA = beta;
  if (!c.lambdaseen) {
    firstorient(c.iuexp, c.iterm, c.ilist, c.instkey, c.lambda);
    c.lambdaseen = true;
  }
  abcpco(st.ORTMAT, st.ABC, st.CANG, st.OANG);
  showorient(c.iterm, c.nref, c.lambda);
  if (caldet(st.ORTMAT) < 0.0f)
    report(c.iterm, c.ilist,
           " *** WARNING *** " + matrixof(c) +
               " is left-handed (its determinant is negative): the sign factors CHIR, PHIR and OMGR or the"
               " file may be wrong");
  bool save = st.FIRST;
  if (!save) {
    std::string ans(1, ' ');
    redtrmc("Save this orientation? (Y,<N>)", 0, ans);
    upcase(ans);
    save = ans == "Y";
  }
  if (!save) return;
  st.FIRST = false;
  if (c.ilist != c.iterm) {
    lncount(c.ilist, 8);
    showorient(c.ilist, c.nref, c.lambda);
  }
  saveorient(c.iuexp, c.iterm, c.ihst, c.iphas, c.cadfil, c.lambda);
  // The composition's density and absorption were worked out from the cell it was listed with.
  if (updcomp(c.iuexp, c.iphas))
    report(c.iterm, c.ilist,
           fmt("(A,I1,A)", " Density and absorption coefficients of phase ", c.iphas, " recalculated for the new cell"));
}

// The end of the file: a read fault or a file without records stops the run; the time of the
// last run closes the time axis.
void endread(const ReadCall& c, int icad, int st) {
  if (st > 0) {
    report(c.iterm, c.ilist, " *** ERROR - " + readfault(icad, st));
    stop("DIFCON aborted");
  }
  if (c.nrec == 0) {
    report(c.iterm, c.ilist, " *** ERROR - The CAD-4 file " + fname(c.cadfil) + " holds no records");
    stop("DIFCON aborted");
  }
  c.etime += cad4state.XRAYT;
}

}  // namespace

void cad4init() { cad4state = Cad4State{}; }

void addstdmeas(int iterm, int ilist, std::string_view cadfil, int jhkl, float fi, float sig) {
  auto& st = cad4state;
  int istd = 0;
  for (int s = 1; s <= LCM.NSTD; ++s)
    if (LCM.STDHKL[s - 1] == jhkl) {
      istd = s;
      break;
    }
  if (istd == 0) {
    if (LCM.NSTD == LCM_MAXSTD)
      overlimit(iterm, ilist, cadfil, fmt("(A,I0,A)", "more than ", LCM_MAXSTD, " standard reflections"));
    istd = ++LCM.NSTD;
    LCM.STDHKL[istd - 1] = jhkl;
    LCM.NMEAS[istd - 1] = 0;
    LCM.STDSUMI[istd - 1] = 0.0f;
    LCM.STDSUMI2[istd - 1] = 0.0f;
    LCM.STDSUMWI[istd - 1] = 0.0f;
    LCM.STDSUMW[istd - 1] = 0.0f;
  }
  if (LCM.NMEAS[istd - 1] == LCM_MAXMEAS)
    overlimit(iterm, ilist, cadfil,
              fmt("(A,I0,A,I0)", "more than ", LCM_MAXMEAS, " measurements of standard reflection ", istd));
  st.ISTD = istd;
  const int m = ++LCM.NMEAS[istd - 1];
  LCM.MAXMEAS = m;
  LCM.STDI[istd - 1][m - 1] = fi;
  LCM.STDSIG[istd - 1][m - 1] = sig;
  LCM.STDT[istd - 1][m - 1] = 0.0f;
  const float w = 1.0f / (sig * sig);
  LCM.STDSUMI[istd - 1] += fi;
  LCM.STDSUMI2[istd - 1] += fi * fi;
  LCM.STDSUMWI[istd - 1] += fi * w;
  LCM.STDSUMW[istd - 1] += w;
}

void cad4algn(std::string& rec) {
  if (rec.size() != RECLEN) rec = fixed(rec, RECLEN);
  for (int p = RECLEN; p >= 60; --p) {
    char c = rec[p - 1];
    if (c >= '0' && c <= '9') {
      rec = fixed(cols(rec, p - 59, p), RECLEN);
      return;
    }
  }
}

void opncad4(int& iunit, std::string& cadfil, int& iask) {
  iask = 0;
  bool handed = lentrim(cadfil) > 0;
  for (;;) {
    if (!handed) {
      for (;;) {
        fmtwrite(6, "(A)", " Enter single crystal data file name (<?>,$,QUIT)");
        // Read in full, so that a name longer than CADFIL is refused instead of cut.
        std::string answer(255, ' ');
        redtrmc(" ", 0, answer);
        if (const std::string typed = answer.substr(0, answer.find(' ')); typed.size() > cadfil.size()) {
          refuselong(typed, cadfil.size());
          continue;
        }
        fassign(cadfil, answer);
        if (cadfil[0] == '$') {
          vmsdcl();
          fassign(cadfil, "");
        } else if (lentrim(cadfil) == 0 || cadfil[0] == '?') {
          fmtwrite(6, "(A)", " This file must be in the proper data format");
          fmtwrite(6, "(A)", "  $    - to enter DCL command");
          fmtwrite(6, "(A)", "  /    - for default (if any)");
          fmtwrite(6, "(A)", "  QUIT - to quit program");
          fassign(cadfil, "");
        } else if (feq(cadfil, "QUIT")) {
          stopok("Program stopped in OPNCAD4");
        }
        iask = 1;
        if (lentrim(cadfil) > 0) break;
        fmtwrite(6, "(A)", " *** No file name given ***");
      }
    }
    std::string name(cadfil.substr(0, cadfil.find(' ')));
    bool typed = !handed;
    handed = false;
    if (!fileexists(name)) {
      fmtwrite(6, "(A)", " ***** File " + name + " does not exist *****");
      fassign(cadfil, "");
      continue;
    }
    getunit(iunit);
    OpenArgs a;
    a.file = name;
    a.status = "OLD";
    a.readonly = true;
    if (openunit(iunit, a) != 0) {
      fmtwrite(6, "(A)", " There are problems with " + name);
      fmtwrite(6, "(A)", " ***** A new file name is needed *****");
      fassign(cadfil, "");
      continue;
    }
    std::string line;
    if (int st = readtext(iunit, line); st != 0) {
      fmtwrite(6, "(A)", st > 0 ? " *** ERROR - " + readfault(iunit, st)
                                : " *** ERROR - The CAD-4 file " + name + " holds no records");
      closeunit(iunit);
      stop("DIFCON aborted");
    }
    fmtwrite(6, "(A)", " First record: " + fixed(line, RECLEN));
    rewindunit(iunit);
    if (typed) {
      std::string ans(1, ' ');
      redtrmc("Is this the correct file (<Y>/N/Q)?", 0, ans);
      upcase(ans);
      if (ans == "N") {
        closeunit(iunit);
        fassign(cadfil, "");
        continue;
      }
      if (ans == "Q") stopok("DIFCON aborted");
    }
    if (!holdscad4(iunit)) {
      fmtwrite(6, "(A)", " *** ERROR - The file " + name + " holds no CAD-4 record (of type 1, 2, 21, 31 or 32)");
      closeunit(iunit);
      stop("DIFCON aborted");
    }
    return;
  }
}

void cad4read(int iuexp, int icad, int iterm, int ilist, int ihst, int iphas, std::string_view instkey,
              std::string_view cadfil, float& etime, float& lambda, int& nref) {
  ReadCall c{iuexp, iterm, ilist, ihst, iphas, instkey, cadfil, etime, lambda, nref};
  startread(c);
  std::string raw;
  int st;
  while ((st = readtext(icad, raw)) == 0) {
    ++c.nrec;
    const bool cut = !lineended(icad);
    std::string rec = fixed(raw, RECLEN);
    cad4algn(rec);
    const int itype = rectype(rec);
    if (cut && cutshort(c, raw, rec, itype)) break;
    switch (itype) {
      case 1: measurement(c, rec); break;
      case 2: measurementtime(c, rec); break;
      case 21: runname(c, rec); break;
      case 31: orientrows(c, rec); break;
      case 32: orientation(c, rec); break;
      default: break;
    }
  }
  endread(c, icad, st);
}

}  // namespace kvel
