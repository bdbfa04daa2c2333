#include "hklpack/hklpack.hpp"

#include <array>
#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/datastep.hpp"
#include "store/isam.hpp"
#include "store/keys.hpp"
#include "store/listing.hpp"
#include "store/reflections.hpp"
#include "store/run.hpp"

namespace kvel {

namespace {

constexpr std::string_view RASFORMAT = "(3F10.5,I3,I7,1P31E15.8)";
constexpr std::size_t RASWIDTH = 505;  // columns of one line of the layout

// What a histogram whose packing failed keeps: the new file is given up, so its old
// reflection file (if any) stays as it was, and so does its NREFF record (if any).
void keptnote(int iuexp, int ihst) {
  droprefs();
  const std::string hk = hstkey(ihst);
  std::string text(68, ' ');
  const bool nreff = readexp(iuexp, hk + " NREFF", text) == 0;
  const std::string file = refsname(iuexp, ihst);
  std::string note = fileexists(file) ? " The reflection file " + file + " is left as it was"
                                      : " No reflection file " + file + " is written";
  say(note + (nreff ? "; the histogram's NREFF record stays." : "."));
}

[[noreturn]] void rasfault(int iuexp, int ihst, const std::string& ras, int line, std::string_view what) {
  say(" *** ERROR - Reflection list " + ras + ", line " + std::to_string(line) + ": " + std::string(what));
  keptnote(iuexp, ihst);
  stop();
}

// One line of the reflection list: field n of the layout is word n of the record.
struct RasLine {
  std::array<float, REFWORDS> reals{};  // the REAL fields, words 1-3 and 6-36 (4 and 5 unused)
  int int4 = 0;                         // the INTEGER fields, words 4 and 5
  int int5 = 0;
  float& real(int n) { return reals[n - 1]; }
  float real(int n) const { return reals[n - 1]; }
};

// The targets of one line of the list, in the order of its fields.
FInList rastargets(RasLine& r) {
  using namespace refword;
  std::span<float> rest = std::span<float>(r.reals).subspan(PSI - 1);  // words 6-36
  return fmttargets(r.real(H), r.real(K), r.real(L), r.int4, r.int5, rest);
}

// The first REAL field of a line read that holds no finite value (NaN, an infinity, or a
// value beyond the range of a REAL): its number in the layout, or 0 when every one is finite.
int nonfinite(const RasLine& r) {
  for (int n = 1; n <= REFWORDS; ++n)
    if (n != refword::INT4 && n != refword::INT5 && !std::isfinite(r.real(n))) return n;
  return 0;
}

// The record of one line, every word from the field of its number.
RefRecord rasrecord(const RasLine& r) {
  RefRecord rec;
  for (int n = 1; n <= REFWORDS; ++n) rec[n] = r.real(n);
  rec[refword::INT4] = r.int4;
  rec[refword::INT5] = r.int5;
  return rec;
}

// What is wrong with field f (1-36) of line: its columns and what they hold.
std::string badfield(const std::string& line, int f) {
  const int first = f <= 3 ? 10 * (f - 1) + 1 : 26 + 15 * (f - 5);
  const int width = f <= 3 ? 10 : 15;
  std::string held(trimmed(cols(line, first, first + width - 1)));
  held.erase(0, held.find_first_not_of(' '));
  return "columns " + std::to_string(first) + "-" + std::to_string(first + width - 1) + " hold \"" + held +
         "\", which is not a finite REAL";
}

}  // namespace

void hklpack() {
  int iuexp = 0, ilist = 0, iterm = 0;
  strtrn("HKLPACK", "SHARED", "LIST", iuexp, ilist, iterm);
  prognam(iterm, "HKLPACK", "Program for converting single crystal reflection data to binary");

  std::string text(68, ' ');
  readexp(iuexp, "      DESCR ", text);
  fmtwrite(iterm, "(A)", " Experiment title:");
  fmtwrite(iterm, "(10X,A)", fixed(cols(text, 3, 68), 68));

  int next = 0;
  ghstry(iuexp, iterm, next);

  int nhst = 0;
  std::array<std::string, MAXHST> htyp;
  htyp.fill(std::string(4, ' '));
  rdhtyp(iuexp, nhst, htyp);
  fmtwrite(iterm, "(A,I2,A)", " There are ", nhst, " histograms");

  const std::string ras = expstem(iuexp) + "RAS";
  int iuras = 30;
  getunit(iuras);
  OpenArgs a;
  a.file = ras;
  a.status = "OLD";
  a.readonly = true;
  int ios = openunit(iuras, a);
  if (ios != 0) {
    say(" *** ERROR - Reflection list " + ras + " cannot be opened: " + ioreason(ios));
    stop();
  }
  // The run writes the reflection files of its single-crystal histograms and their records
  // all or nothing.
  std::vector<std::string> refs;
  for (int ihst = 1; ihst <= nhst; ++ihst)
    if (htyp[ihst - 1][0] == 'S')
      for (const char* kind : {"S", "M"}) refs.push_back(expstem(iuexp) + fmt("(A,I2.2)", kind, ihst));
  DataStep step(iuexp, refs, " The experiment file " + unitfile(iuexp) +
                                 " and its reflection files are put back as they were before this run");
  const int mask = hextoint("03FFFFFF");

  int lineno = 0;
  std::string line;
  RasLine r;
  const FmtReader rasread(RASFORMAT, rastargets(r).span());
  for (int ihst = 1; ihst <= nhst; ++ihst) {
    if (htyp[ihst - 1][0] != 'S') {
      fmtwrite(iterm, "(A,I3,A)", " Histogram no. ", ihst, " is not a single crystal histogram; no conversion done");
      continue;
    }
    const std::string hk = hstkey(ihst);
    if (readexp(iuexp, hk + " NREF ", text) != 0) continue;
    int nref = 0;
    if (fmtread(text, "(I5)", nref) != 0 || nref < 0) {
      say(" *** ERROR - The record \"" + hk + " NREF \" of the experiment file " + unitfile(iuexp) +
          " does not hold a reflection count: \"" + std::string(trimmed(text)) + "\"");
      stop();
    }
    if (nref > 0) {
      fmtwrite(iterm, "(A,I5,A,I3)", " There are ", nref, " integrated reflections for Histogram", ihst);
      for (int n = 1; n <= nref; ++n) {
        ios = readtext(iuras, line);
        ++lineno;
        if (ios < 0)
          rasfault(iuexp, ihst, ras, lineno, "the list ends before reflection " + std::to_string(n) + " of the " +
                                    std::to_string(nref) + " of histogram " + std::to_string(ihst));
        if (ios == IOLONG) rasfault(iuexp, ihst, ras, lineno, "is longer than " + std::to_string(LINEMAX) + " characters");
        if (ios != 0) rasfault(iuexp, ihst, ras, lineno, "cannot be read: " + ioreason(ios));
        // A blank line would read as reflection 0 0 0 and move every later line up one place.
        if (line.find_first_not_of(' ') == std::string::npos) rasfault(iuexp, ihst, ras, lineno, "is blank");
        // A last line cut short would read its missing columns as blanks, that is, as zeros.
        if (!lineended(iuras) && line.size() < RASWIDTH)
          rasfault(iuexp, ihst, ras, lineno, "ends after column " + std::to_string(line.size()) +
                                    " without a line end: the list was cut short");
        if (rasread.read(line) != 0)
          rasfault(iuexp, ihst, ras, lineno, "does not fit the layout " + std::string(RASFORMAT));
        if (int f = nonfinite(r); f != 0) rasfault(iuexp, ihst, ras, lineno, badfield(line, f));
        ios = wrtrefs(iuexp, ihst * 100000 + n, mask, rasrecord(r), 1);
        if (ios != 0) {
          say(" *** ERROR - Reflection " + std::to_string(n) + " of histogram " + std::to_string(ihst) +
              " could not be written to " + refsfile() + ": " + ioreason(ios));
          keptnote(iuexp, ihst);
          stop();
        }
      }
      // The new file takes the old one's place whole; only then is the histogram done.
      ios = endrefs(iuexp);
      if (ios != 0) {
        say(" *** ERROR - The reflection file " + refsfile() + " of histogram " + std::to_string(ihst) +
            " could not be completed: " + ioreason(ios));
        keptnote(iuexp, ihst);
        stop();
      }
      say(" Conversion complete for this histogram");
    }
    readexp(iuexp, hk + " NREFF", std::string("DELETE"));
  }
  closeunit(iuras);
  step.commit();
  lstclose(ilist);
  stopok();
}

}  // namespace kvel
