#include "difcon/cad4.hpp"

#include <array>
#include <cmath>
#include <string>

#include "crystal/cell.hpp"
#include "crystal/orient.hpp"
#include "crystal/spacegroup.hpp"
#include "difcon/lcm.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/answers.hpp"
#include "store/isam.hpp"
#include "store/keys.hpp"
#include "store/listing.hpp"
#include "store/terminal.hpp"
#include "store/utils.hpp"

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
Cad4State S;

void listrec(int ilist, const std::string& rec) {
  int newpage = 0;
  lncount(ilist, 1, newpage);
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
      std::array<float, 6> f = S.ATNCOF;
      if (fmtread(cols(text, 9, 56), "(6F8.5)", f) != 0) {
        report(iterm, ilist, " *** ERROR - The instrument record " + key + " does not fit its layout (F8.5,6F8.5)");
        stop("DIFCON aborted");
      }
      S.ATNCOF = f;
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
  fmtwrite(iterm, "(6F8.4)", S.ATNCOF);
  fmtwrite(iterm, "(A)", " Enter new values or a \"/\"");
  for (int i = 1; i <= 6; ++i) redtrmr(fmt("(A,I1,A)", "Enter ATNCOF(", i, ")"), 1, S.ATNCOF[i - 1]);
  SET_ANGS.SETANG[21] = axissign(iuexp, iterm, ilist, instkey, "CHIR  ");
  SET_ANGS.SETANG[22] = axissign(iuexp, iterm, ilist, instkey, "PHIR  ");
  SET_ANGS.SETANG[23] = axissign(iuexp, iterm, ilist, instkey, "OMGR  ");
}

void showorient(int unit, int nref, float lambda) {
  fmtwrite(unit, "(/,1X,\" Nref =\",I5,\" Last iseq =\",I5,\"   Exposure time =\",F9.0,\"  Lambda =\",F8.5)", nref,
           S.ISEQ, S.XRAYT, lambda);
  for (int i = 1; i <= 3; ++i)
    fmtwrite(unit, "(1P3E15.7)", S.ORTMAT[m3(i, 1)], S.ORTMAT[m3(i, 2)], S.ORTMAT[m3(i, 3)]);
  fmtwrite(unit, "(\"  Lattice constants are\",3F8.4,3F8.2)", S.ABC, S.CANG);
  fmtwrite(unit, "(3(A,F8.2))", " Phi =", S.OANG[0], " Chi = ", S.OANG[1], " Omega = ", S.OANG[2]);
}

// The cell, wavelength, orientation, file and run-name records of a saved orientation.
void saveorient(int iuexp, int iterm, int ihst, int iphas, std::string_view cadfil, float lambda) {
  symminp(iuexp, iphas, SPGCOMI.ICENT, SPGCOMI.NSYM, SPGCOMI.LATCEN, SPGCOMI.NCV, SPGCOMI.ILAUE, SPGCOMI.IPOLAR,
          SPGCOMI.NAXISX, SPGCOMI.JRT, SPGCOMI.CEN, SPGCHRI.SPG);
  cellchk(iterm, SPGCOMI.ILAUE, SPGCOMI.NAXISX, S.ABC, S.CANG);
  std::string crs = crskey(iphas);
  writexp(iuexp, crs + "ABC   ", fmt("(3F10.5)", S.ABC));
  writexp(iuexp, crs + "ANGLES", fmt("(3F10.5)", S.CANG));
  writexp(iuexp, crs + "CELVOL", fmt("(F15.3)", 1.0f / caldet(S.ORTMAT)));
  std::string hst = fmt("(A,I3)", "HST", ihst);
  writexp(iuexp, hst + "LAMBDA", fmt("(3F10.6)", lambda, S.LAMBDA2, S.BETA));
  writexp(iuexp, hst + "O-PHI ", fmt("(F10.3)", S.OANG[0]));
  writexp(iuexp, hst + "O-CHI ", fmt("(F10.3)", S.OANG[1]));
  writexp(iuexp, hst + "O-OMG ", fmt("(F10.3)", S.OANG[2]));
  writexp(iuexp, hst + "  HFIL", "  " + fixed(cadfil, RECLEN));
  writexp(iuexp, hst + "  HNAM", "  " + S.NAME);
}

}  // namespace

void cad4init() { S = Cad4State{}; }

void cad4algn(std::string& REC) {
  if (REC.size() != static_cast<std::size_t>(RECLEN)) REC = fixed(REC, RECLEN);
  for (int p = RECLEN; p >= 60; --p) {
    char c = REC[static_cast<std::size_t>(p - 1)];
    if (c >= '0' && c <= '9') {
      REC = fixed(cols(REC, p - 59, p), RECLEN);
      return;
    }
  }
}

void opncad4(int& IUNIT, std::string& CADFIL, int& IASK) {
  IASK = 0;
  bool handed = lentrim(CADFIL) > 0;
  for (;;) {
    if (!handed) {
      for (;;) {
        fmtwrite(6, "(A)", " Enter single crystal data file name (<?>,$,QUIT)");
        redtrmc(" ", 0, CADFIL);
        if (CADFIL[0] == '$') {
          vmsdcl();
          fassign(CADFIL, "");
        } else if (lentrim(CADFIL) == 0 || CADFIL[0] == '?') {
          fmtwrite(6, "(A)", " This file must be in the proper data format");
          fmtwrite(6, "(A)", "  $    - to enter DCL command");
          fmtwrite(6, "(A)", "  /    - for default (if any)");
          fmtwrite(6, "(A)", "  QUIT - to quit program");
          fassign(CADFIL, "");
        } else if (feq(CADFIL, "QUIT")) {
          stopok("Program stopped in OPNCAD4");
        }
        IASK = 1;
        if (lentrim(CADFIL) > 0) break;
        fmtwrite(6, "(A)", " *** No file name given ***");
      }
    }
    std::string name(CADFIL.substr(0, CADFIL.find(' ')));
    bool typed = !handed;
    handed = false;
    if (!fileexists(name)) {
      fmtwrite(6, "(A)", " ***** File " + name + " does not exist *****");
      fassign(CADFIL, "");
      continue;
    }
    getunit(IUNIT);
    OpenArgs a;
    a.file = name;
    a.status = "OLD";
    a.readonly = true;
    if (openunit(IUNIT, a) != 0) {
      fmtwrite(6, "(A)", " There are problems with " + name);
      fmtwrite(6, "(A)", " ***** A new file name is needed *****");
      fassign(CADFIL, "");
      continue;
    }
    std::string line;
    if (int st = readtext(IUNIT, line); st != 0) {
      fmtwrite(6, "(A)", st > 0 ? " *** ERROR - " + readfault(IUNIT, st)
                                : " *** ERROR - The CAD-4 file " + name + " holds no records");
      closeunit(IUNIT);
      stop("DIFCON aborted");
    }
    fmtwrite(6, "(A)", " First record: " + fixed(line, RECLEN));
    rewindunit(IUNIT);
    if (typed) {
      std::string ans(1, ' ');
      redtrmc("Is this the correct file (<Y>/N/Q)?", 0, ans);
      upcase(ans);
      if (ans == "N") {
        closeunit(IUNIT);
        fassign(CADFIL, "");
        continue;
      }
      if (ans == "Q") stopok("DIFCON aborted");
    }
    return;
  }
}

void cad4read(int IUEXP, int ICAD, int ITERM, int ILIST, int IHST, int IPHAS, std::string_view INSTKEY,
              std::string_view CADFIL, float& etime, float& LAMBDA, int& NREF) {
  LCM.NPSCAN = -1;
  LCM.NSTD = 0;
  LCM.MAXMEAS = 0;
  NREF = 0;
  etime = 0.0f;
  S.ISEQ = 0;
  int ilamb = 0;
  // Whether a taken measurement still waits for the time of its type-2 record.
  bool timed = true;

  int nrec = 0;
  std::string raw;
  int st;
  while ((st = readtext(ICAD, raw)) == 0) {
    ++nrec;
    const bool cut = !lineended(ICAD);
    std::string rec = fixed(raw, RECLEN);
    cad4algn(rec);
    int itype = 0;
    if (fmtread(cols(rec, 1, 2), "(I2)", itype) != 0) itype = 0;
    // A file that ends inside a record: a last line without its line end that stops before
    // the columns its layout reads is not taken with the missing columns read as blanks.
    const int need = itype == 1 || itype == 31 || itype == 32 ? 60 : itype == 2 ? 57 : 0;
    if (cut && static_cast<int>(raw.size()) < need) {
      report(ITERM, ILIST, " *** WARNING *** The last record of " + fname(CADFIL) + " is cut short and is left out:");
      report(ITERM, ILIST, " " + std::string(trimmed(rec)));
      break;
    }

    if (itype == 1) {
      int iseq = 0, h = 0, k = 0, l = 0, npi = 0, bgl = 0, ipeak = 0, bgr = 0;
      std::array<std::string, 6> iflag;
      iflag.fill(std::string(1, ' '));
      float psir = 0.0f;
      if (fmtread(rec, TYPE1, iseq, h, k, l, iflag, psir, npi, bgl, ipeak, bgr) != 0) {
        S.ISKP = 1;
        continue;
      }
      S.ISEQ = iseq;
      S.KSTD = 0;
      bool standard = iflag[0] == "I";
      bool data = !standard && (iflag[1] == "*" || iflag[1] == "D") && iflag[3] != "T";
      if (!standard && !data) {
        listrec(ILIST, rec);
        S.ISKP = 1;
        continue;
      }
      // Counts that give no intensity, or indices the packed form cannot hold.
      long long varsum = static_cast<long long>(ipeak) + 4LL * (static_cast<long long>(bgl) + bgr);
      if (npi == 0 || varsum <= 0 || std::abs(h) > 255 || std::abs(k) > 255 || std::abs(l) > 255) {
        report(ITERM, ILIST,
               fmt("(A,I0,A)", " *** WARNING *** Reflection ", iseq,
                   " of " + fname(CADFIL) +
                       (npi == 0 || varsum <= 0 ? " has no usable counts" : " has indices beyond 255") +
                       " and is left out:"));
        report(ITERM, ILIST, " " + std::string(trimmed(rec)));
        S.ISKP = 1;
        continue;
      }
      int jhkl = (h * 512 + k) * 512 + l;
      int iatno = 1;
      if (npi < 0) {
        iatno = 2;
        npi = -npi;
      }
      float fi = static_cast<float>(ipeak - 2 * (bgl + bgr)) / static_cast<float>(npi) * S.ATNCOF[iatno - 1];
      float sig =
          std::sqrt(static_cast<float>(ipeak + 4 * (bgl + bgr))) / static_cast<float>(npi) * S.ATNCOF[iatno - 1];
      S.ISKP = 0;
      if (standard) {
        S.KSTD = 1;
        int istd = 0;
        for (int s = 1; s <= LCM.NSTD; ++s)
          if (LCM.STDHKL[s - 1] == jhkl) {
            istd = s;
            break;
          }
        if (istd == 0) {
          if (LCM.NSTD == LCM_MAXSTD)
            overlimit(ITERM, ILIST, CADFIL, fmt("(A,I0,A)", "more than ", LCM_MAXSTD, " standard reflections"));
          istd = ++LCM.NSTD;
          LCM.STDHKL[istd - 1] = jhkl;
          LCM.NMEAS[istd - 1] = 0;
          LCM.STDSUMI[istd - 1] = 0.0f;
          LCM.STDSUMI2[istd - 1] = 0.0f;
          LCM.STDSUMWI[istd - 1] = 0.0f;
          LCM.STDSUMW[istd - 1] = 0.0f;
        }
        if (LCM.NMEAS[istd - 1] == LCM_MAXMEAS)
          overlimit(ITERM, ILIST, CADFIL,
                    fmt("(A,I0,A,I0)", "more than ", LCM_MAXMEAS, " measurements of standard reflection ", istd));
        S.ISTD = istd;
        int m = ++LCM.NMEAS[istd - 1];
        LCM.MAXMEAS = m;
        LCM.STDI[istd - 1][m - 1] = fi;
        LCM.STDSIG[istd - 1][m - 1] = sig;
        LCM.STDT[istd - 1][m - 1] = 0.0f;
        float w = 1.0f / (sig * sig);
        LCM.STDSUMI[istd - 1] += fi;
        LCM.STDSUMI2[istd - 1] += fi * fi;
        LCM.STDSUMWI[istd - 1] += fi * w;
        LCM.STDSUMW[istd - 1] += w;
      } else {
        if (NREF == LCM_MAXREF)
          overlimit(ITERM, ILIST, CADFIL, fmt("(A,I0,A)", "more than ", LCM_MAXREF, " data reflections"));
        ++NREF;
        LCM.REFHKL[NREF - 1] = jhkl;
        LCM.REFI[NREF - 1] = fi;
        LCM.REFSIG[NREF - 1] = sig;
        LCM.REFPSI[NREF - 1] = psir;
        LCM.REFT[NREF - 1] = 0.0f;
        LCM.IPSI[NREF - 1] = 0;
      }
      timed = false;

    } else if (itype == 2) {
      if (S.ISKP == 1) {
        listrec(ILIST, rec);
        continue;
      }
      int nseq = 0;
      float theta = 0, phik = 0, omk = 0, kappa = 0, width = 0, xrayt = 0;
      if (fmtread(rec, TYPE2, nseq, theta, phik, omk, kappa, width, xrayt) != 0)
        badrecord(ITERM, ILIST, CADFIL, nrec, rec);
      S.XRAYT = xrayt;
      // A type-2 record before any taken type-1 record has no measurement to time.
      if (nseq == S.ISEQ && !timed) {
        if (S.KSTD == 0)
          LCM.REFT[NREF - 1] = etime + S.XRAYT;
        else
          LCM.STDT[S.ISTD - 1][LCM.MAXMEAS - 1] = etime + S.XRAYT;
        timed = true;
      }

    } else if (itype == 21) {
      int nxref = 0;
      std::string name(RECLEN - 8, ' ');
      if (fmtread(rec, TYPE21, nxref, name) != 0) badrecord(ITERM, ILIST, CADFIL, nrec, rec);
      S.NAME = fixed(name, RECLEN);
      if (nxref < S.ISEQ) etime += S.XRAYT;

    } else if (itype == 31) {
      std::array<float, 6> v{};
      if (fmtread(rec, TYPE3X, v) != 0) badrecord(ITERM, ILIST, CADFIL, nrec, rec);
      for (int j = 1; j <= 3; ++j) {
        S.ORTMAT[m3(1, j)] = v[j - 1];
        S.ORTMAT[m3(2, j)] = v[j + 2];
      }

    } else if (itype == 32) {
      std::array<float, 3> row{};
      float lambda = 0, lambda2 = 0, beta = 0;
      if (fmtread(rec, TYPE3X, row, lambda, lambda2, beta) != 0) badrecord(ITERM, ILIST, CADFIL, nrec, rec);
      for (int j = 1; j <= 3; ++j) S.ORTMAT[m3(3, j)] = row[j - 1];
      LAMBDA = lambda;
      S.LAMBDA2 = lambda2;
      S.BETA = beta;
      if (ilamb == 0) {
        firstorient(IUEXP, ITERM, ILIST, INSTKEY, LAMBDA);
        ilamb = 1;
      }
      abcpco(S.ORTMAT, S.ABC, S.CANG, S.OANG);
      showorient(ITERM, NREF, LAMBDA);
      bool save = S.FIRST;
      if (!save) {
        std::string ans(1, ' ');
        redtrmc("Save this orientation? (Y,<N>)", 0, ans);
        upcase(ans);
        save = ans == "Y";
      }
      if (!save) continue;
      S.FIRST = false;
      if (ILIST != ITERM) {
        int newpage = 0;
        lncount(ILIST, 8, newpage);
        showorient(ILIST, NREF, LAMBDA);
      }
      saveorient(IUEXP, ITERM, IHST, IPHAS, CADFIL, LAMBDA);
    }
  }
  if (st > 0) {
    report(ITERM, ILIST, " *** ERROR - " + readfault(ICAD, st));
    stop("DIFCON aborted");
  }
  if (nrec == 0) {
    report(ITERM, ILIST, " *** ERROR - The CAD-4 file " + fname(CADFIL) + " holds no records");
    stop("DIFCON aborted");
  }
  etime += S.XRAYT;
}

}  // namespace kvel
