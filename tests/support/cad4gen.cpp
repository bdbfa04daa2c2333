/*
 * Builds synthetic CAD-4 data files in memory for tests, and points standard input at a file of
 * answers. cad4gen turns the cell and setting angles into a UB matrix, picks data indices, then
 * drives a Writer that appends run headers, orientation records, groups of standards, data,
 * optional odd records and a psi scan as text. Each measurement becomes a type-1 count record and
 * a type-2 angle record, and is also kept in Cad4File::meas so a test can compare a reader's
 * result with the true values. Counts are Poisson draws from a seeded generator, or rounded means
 * when the seed is 0. StdinAnswers reopens stdin on a temporary file and value-initializes
 * kvel::RTERMDAT both when it is built and when it is destroyed.
 */
#include "tests/support/cad4gen.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "runtime/format.hpp"
#include "store/answers.hpp"

namespace kvel::test {

namespace {

constexpr double PI = 3.14159265358979323846;
double rad(double d) { return d * PI / 180.0; }

using M3 = std::array<std::array<double, 3>, 3>;

// p starts value-initialized to zeros, so the triple loop can accumulate a[i][k]*b[k][j] into it.
M3 mul(const M3& a, const M3& b) {
  M3 p{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) p[i][j] += a[i][k] * b[k][j];
  return p;
}

M3 transpose(const M3& a) {
  M3 t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
  return t;
}

double det(const M3& a) {
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

M3 inverse(const M3& a) {
  double d = det(a);
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The cyclic indices make each term the signed cofactor of a[j][i], so the adjugate needs no
      // sign factor.
      int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      r[i][j] = (a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1]) / d;
    }
  return r;
}

M3 rotz(double deg) {
  double c = std::cos(rad(deg)), s = std::sin(rad(deg));
  return M3{{{c, -s, 0.0}, {s, c, 0.0}, {0.0, 0.0, 1.0}}};
}

M3 rotx(double deg) {
  double c = std::cos(rad(deg)), s = std::sin(rad(deg));
  return M3{{{1.0, 0.0, 0.0}, {0.0, c, -s}, {0.0, s, c}}};
}

// Rows: the cell edges a, b, c in the cell's standard frame (a along x, c in the x-z plane).
M3 edges(const Cad4Cell& cell) {
  double ca = std::cos(rad(cell.alpha)), cb = std::cos(rad(cell.beta)), cg = std::cos(rad(cell.gamma));
  double sb = std::sin(rad(cell.beta)), sg = std::sin(rad(cell.gamma));
  // cas is cos(alpha*). For a right-angled cell ca, cb and cg are 0, so cas is 0, sas is 1, and
  // the rows reduce to diag(a, b, c).
  double cas = (cb * cg - ca) / (sb * sg);
  double sas = std::sqrt(1.0 - cas * cas);
  return M3{{{cell.a, 0.0, 0.0}, {cell.b * cg, cell.b * sas * sg, -cell.b * cas * sg}, {cell.c * cb, 0.0, cell.c * sb}}};
}

// run counts the runs. seq and xrayt restart with a run only under o.restart, and offset then
// carries the time of earlier runs so that Cad4Meas::time keeps increasing.
struct Writer {
  const Cad4Options& o;
  Cad4File f;
  std::mt19937 rng;
  int run = 1;
  int seq = 0;
  int xrayt = 0;
  double offset = 0.0;

  explicit Writer(const Cad4Options& opt) : o(opt), rng(opt.seed) {}

  void line(const std::string& s) {
    f.text += s;
    f.text += '\n';
  }

  int poisson(double mean) {
    // With seed 0 the mean is rounded, so the counts do not depend on the generator. Otherwise the
    // single rng seeded in the constructor makes the same seed give the same file.
    if (o.seed == 0) return static_cast<int>(std::lround(mean));
    if (mean <= 0.0) return 0;
    return std::poisson_distribution<int>(mean)(rng);
  }

  double theta(int h, int k, int l) const {
    double v[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) v[i] = f.ub[i][0] * h + f.ub[i][1] * k + f.ub[i][2] * l;
    // |UB·hkl| is 1/d, so s is sin(theta) by Bragg's law. Values of 1 or more are capped at 90
    // degrees.
    double s = o.lambda * std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) / 2.0;
    return s >= 1.0 ? 90.0 : std::asin(s) * 180.0 / PI;
  }

  // One measurement: its counts, its two records and its entry.
  Cad4Meas& measure(Cad4Meas::Kind kind, int h, int k, int l, std::string_view flags, double itrue, float psi,
                    int npi) {
    // Incremented before use, so the first measurement has seq 1 and an X-ray time of one tstep.
    ++seq;
    xrayt += o.tstep;
    Cad4Meas m;
    m.kind = kind;
    m.run = run;
    m.seq = seq;
    m.h = h;
    m.k = k;
    m.l = l;
    m.flags = std::string(flags);
    m.psi = psi;
    m.xrayt = xrayt;
    m.time = offset + xrayt;
    m.itrue = itrue;
    m.decay = cad4decay(o, m.time);
    if (m.decay <= 0.0) throw std::invalid_argument("cad4gen: the decay reaches 0 before the file ends");
    if (xrayt > 999999) throw std::invalid_argument("cad4gen: the X-ray time of a run outgrows its F7.0 field");
    double total = itrue * m.decay * npi;
    double factor = 1.0;
    m.npi = npi;
    // Above atnlimit the peak is counted through the attenuator, divided by atten, and the negated
    // npi marks this for cad4net and cad4sigma.
    if (total > o.atnlimit) {
      factor = o.atten;
      m.npi = -npi;
    }
    double bgmean = static_cast<double>(o.bg) * npi;
    m.bgl = poisson(bgmean);
    m.bgr = poisson(bgmean + static_cast<double>(seq % 3));
    // Seed 0: with bg 5, npi 2, seq 1, itrue 1000 and decay 1, bgl is 10, bgr is 11 and under is
    // 42. ipeak is then 2042, so cad4net gives (2042-42)/2 = 1000 times f1.
    double under = o.seed == 0 ? 2.0 * (m.bgl + m.bgr) : 2.0 * (2.0 * bgmean + seq % 3);
    m.ipeak = poisson(total / factor + under);
    m.rec1 = cad4type1(seq, h, k, l, flags, psi, m.npi, m.bgl, m.ipeak, m.bgr);
    m.rec2 = cad4type2(seq, static_cast<float>(theta(h, k, l)), xrayt);
    f.meas.push_back(m);
    // The reference points into f.meas and is invalidated by the next push_back, so callers change
    // it before they measure again.
    return f.meas.back();
  }

  void emit(const Cad4Meas& m) {
    // Three leading blanks move every field of a shifted measurement three columns to the right.
    std::string pad = m.shifted ? "   " : "";
    line(pad + m.rec1);
    line(pad + m.rec2);
  }

  void standards(int group) {
    for (std::size_t s = 0; s < o.standards.size(); ++s) {
      // A standard whose stdmax is reached, counted over all earlier measurements, is skipped; a
      // limit of 0, or no entry, means no limit.
      int limit = s < o.stdmax.size() ? o.stdmax[s] : 0;
      int done = 0;
      for (const auto& m : f.meas)
        if (m.kind == Cad4Meas::Standard && m.h == o.standards[s][0] && m.k == o.standards[s][1] &&
            m.l == o.standards[s][2])
          ++done;
      if (limit > 0 && done >= limit) continue;
      const auto& hkl = o.standards[s];
      // In malformed mode only the second group (group 1) carries these flags.
      std::string flags = o.malformed && group == 1 ? "I* T  " : "I     ";
      emit(measure(Cad4Meas::Standard, hkl[0], hkl[1], hkl[2], flags, o.stdint.at(s), 0.0f, 1));
      ++f.nstdrec;
    }
  }

  void orientation() {
    line(cad4type31(f.ub));
    line(cad4type32(f.ub, o.lambda, o.lambda2, o.beta));
    ++f.norient;
  }

  void startrun(bool first) {
    if (!first) {
      ++run;
      // Without restart, seq and xrayt keep running across runs. The type-21 record gets the next
      // sequence number, seq+1.
      if (o.restart) {
        offset += xrayt;
        xrayt = 0;
        seq = 0;
      }
    }
    line(cad4type21(seq + 1, o.name + " RUN " + std::to_string(run)));
    if (o.orient && (first || o.reorient)) orientation();
  }

  // Records a reader has to cope with: a text line, an empty line, a record of type 99, a count
  // field holding a letter, a measurement with npi 0, two flag patterns, and a shifted data
  // record. Indices (1,2,3) to (1,2,7) are kept out of the data set for them.
  void special() {
    line("CAD4 SYNTHETIC DATA - A LINE OF TEXT");
    line("");
    line(fmt("(I2,I6,A)", 99, 0, "  A RECORD OF ANOTHER TYPE"));
    // A count field holding a letter: skipped with its type-2 record.
    Cad4Meas& u = measure(Cad4Meas::Unreadable, 1, 2, 3, " *    ", 1000.0, 0.0f, 1);
    // Index 49 lies inside the I7 peak-count field, which takes columns 48 to 54 of the type-1
    // format.
    u.rec1[49] = 'X';
    emit(u);
    emit(measure(Cad4Meas::NoCounts, 1, 2, 4, " *    ", 1000.0, 0.0f, 0));
    emit(measure(Cad4Meas::Flagged, 1, 2, 5, " * T  ", 1000.0, 0.0f, 1));
    emit(measure(Cad4Meas::Flagged, 1, 2, 6, " A    ", 1000.0, 0.0f, 1));
    Cad4Meas& s = measure(Cad4Meas::Data, 1, 2, 7, " *    ", cad4intensity(1, 2, 7), 0.0f, 2);
    s.shifted = true;
    emit(s);
  }
};

}  // namespace

std::vector<Cad4Meas> Cad4File::of(Cad4Meas::Kind kind) const {
  std::vector<Cad4Meas> v;
  for (const auto& m : meas)
    if (m.kind == kind) v.push_back(m);
  return v;
}

double cad4decay(const Cad4Options& opt, double t) {
  // The time is in seconds and the decay polynomial is in hours: t = 7200 gives decay[0] +
  // 2·decay[1] + 4·decay[2].
  double u = t / 3600.0;
  return opt.decay[0] + opt.decay[1] * u + opt.decay[2] * u * u;
}

double cad4intensity(int h, int k, int l) {
  // The indices are hashed to x in [0, 1) in steps of 0.001, so the same hkl always gets the same
  // intensity. The fourth power keeps most reflections weak: x = 0.5 gives 50 + 6250 = 6300.
  unsigned u = static_cast<unsigned>(h * 73856093) ^ static_cast<unsigned>(k * 19349663) ^
               static_cast<unsigned>(l * 83492791);
  u ^= u >> 13;
  u *= 0x5bd1e995u;
  u ^= u >> 15;
  double x = static_cast<double>(u % 1000u) / 1000.0;
  return 50.0 + 100000.0 * x * x * x * x;
}

double cad4net(const Cad4Meas& m, double f1, double f2) {
  int npi = m.npi < 0 ? -m.npi : m.npi;
  return (m.ipeak - 2.0 * (m.bgl + m.bgr)) / npi * (m.npi < 0 ? f2 : f1);
}

double cad4sigma(const Cad4Meas& m, double f1, double f2) {
  int npi = m.npi < 0 ? -m.npi : m.npi;
  // The background is counted on each side and scaled by 2 under the peak, so it enters the
  // variance with weight 4.
  return std::sqrt(m.ipeak + 4.0 * (m.bgl + m.bgr)) / npi * (m.npi < 0 ? f2 : f1);
}

std::string cad4type1(int seq, int h, int k, int l, std::string_view flags, float psi, int npi, int bgl, int ipeak,
                      int bgr) {
  return fmt("(I2,I6,3I5,1X,A6,F7.2,I4,I6,I7,I6)", 1, seq, h, k, l, flags, psi, npi, bgl, ipeak, bgr);
}

std::string cad4type2(int seq, float theta, int xrayt) {
  // The angles are derived from seq so that each record differs: phik falls in -180..179 and kappa
  // in -90..89. The width grows with tan(theta), with theta capped at 89.
  float phik = static_cast<float>((seq * 37) % 360 - 180);
  float omk = theta + 0.5f;
  float kappa = static_cast<float>((seq * 13) % 180 - 90);
  float width = 1.2f + 0.35f * std::tan(static_cast<float>(rad(theta < 89.0f ? theta : 89.0f)));
  // Columns 58-60 hold a count the reader does not use: every record ends in column 60.
  return fmt("(I2,I6,F8.2,3F9.3,F7.3,F7.0,I3)", 2, seq, theta, phik, omk, kappa, width,
             static_cast<float>(xrayt), 1);
}

std::string cad4type21(int nxref, std::string_view name) { return fmt("(I2,I6,A)", 21, nxref, name); }

// The first two rows of UB go in the type-31 record; the third row goes in type 32 with both
// wavelengths and beta.
std::string cad4type31(const M3& ub) {
  return fmt("(I2,2X,3F9.6,2X,3F9.6)", 31, ub[0][0], ub[0][1], ub[0][2], ub[1][0], ub[1][1], ub[1][2]);
}

std::string cad4type32(const M3& ub, double lambda, double lambda2, double beta) {
  return fmt("(I2,2X,3F9.6,2X,3F9.5)", 32, ub[2][0], ub[2][1], ub[2][2], lambda, lambda2, beta);
}

M3 cad4ub(const Cad4Cell& cell, double phi, double chi, double omega) {
  // The rotation R from the cell's frame to the instrument's, whose elements give
  // omega = atan2(R13, R23), phi = atan2(R31, -R32) and chi = atan2(sqrt(R13^2 + R23^2), R33).
  M3 r = mul(rotz(180.0 - omega), mul(rotx(chi), rotz(180.0 - phi)));
  // The inverse of UB is the edge matrix turned by R: UB = R^T E^-1.
  return mul(transpose(r), inverse(edges(cell)));
}

Cad4File cad4gen(const Cad4Options& o) {
  if (o.stdint.size() < o.standards.size()) throw std::invalid_argument("cad4gen: an intensity for each standard");
  Writer w(o);
  w.f.ub = cad4ub(o.cell, o.phi, o.chi, o.omega);
  // R is orthogonal, so det(UB) = det(E^-1) = 1/V.
  w.f.volume = 1.0 / det(w.f.ub);

  // The data reflections: indices of a box wide enough for ndata, standards and the psi
  // reflection left out.
  std::vector<std::array<int, 3>> hkls;
  int n = 1;
  while ((n + 1) * (2 * n + 1) * (2 * n + 1) < o.ndata + 64) ++n;
  for (int h = 0; h <= n && static_cast<int>(hkls.size()) < o.ndata; ++h)
    for (int k = -n; k <= n && static_cast<int>(hkls.size()) < o.ndata; ++k)
      for (int l = -n; l <= n && static_cast<int>(hkls.size()) < o.ndata; ++l) {
        std::array<int, 3> v{h, k, l};
        if (h == 0 && k == 0 && l == 0) continue;
        if (v == o.psihkl) continue;
        bool isstd = false;
        for (const auto& s : o.standards) isstd = isstd || s == v;
        if (isstd || (h == 1 && k == 2 && l >= 3 && l <= 7)) continue;
        hkls.push_back(v);
      }

  const int runs = o.runs < 1 ? 1 : o.runs;
  // Ceiling division: ndata 10 over 3 runs gives perrun 4, so new runs start at i = 4 and i = 8.
  const int perrun = (o.ndata + runs - 1) / runs;
  int group = 0;
  w.startrun(true);
  for (int i = 0; i < o.ndata; ++i) {
    if (i > 0 && i % perrun == 0) w.startrun(false);
    // A group of standards is measured before data reflection 0 and before each stdevery-th one
    // after it, and one more group follows the last reflection.
    if (o.stdevery > 0 && i % o.stdevery == 0) w.standards(group++);
    const auto& v = hkls[static_cast<std::size_t>(i)];
    int npi = 1 + i % (o.npimax < 1 ? 1 : o.npimax);
    std::string flags = i % 7 == 3 ? " D    " : " *    ";
    w.emit(w.measure(Cad4Meas::Data, v[0], v[1], v[2], flags, cad4intensity(v[0], v[1], v[2]), 0.0f, npi));
    if (o.malformed && i == o.ndata / 2) w.special();
    // The psi scan follows the psiat-th data reflection. Its intensity varies by ±25% with
    // cos(psi).
    if (o.psilen > 0 && i + 1 == o.psiat) {
      double i0 = cad4intensity(o.psihkl[0], o.psihkl[1], o.psihkl[2]);
      for (int j = 0; j < o.psilen; ++j) {
        double psi = o.psistep * j;
        double it = i0 * (1.0 + 0.25 * std::cos(rad(psi)));
        w.emit(w.measure(Cad4Meas::Psi, o.psihkl[0], o.psihkl[1], o.psihkl[2], " *    ", it,
                         static_cast<float>(psi), 1));
      }
    }
  }
  if (o.stdevery > 0) w.standards(group++);
  w.f.etime = w.offset + w.xrayt;
  return w.f;
}

void writecad4(const std::string& path, const Cad4File& file) {
  // Binary mode writes every '\n' of the text unchanged.
  std::ofstream out(path, std::ios::binary);
  out << file.text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

StdinAnswers::StdinAnswers(std::string_view text) {
  const char* tmp = std::getenv("TMPDIR");
  // The file is made under TMPDIR when that is set and non-empty, otherwise under /tmp. mkstemp
  // makes the name unique, and its descriptor is closed because the ofstream below writes the
  // file.
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvelansXXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw std::runtime_error("cannot create a file of answers");
  ::close(fd);
  file_ = tmpl;
  {
    std::ofstream out(file_, std::ios::binary);
    out << text;
  }
  // stdout is flushed so that output already written comes before anything printed while the
  // answers are read.
  std::fflush(stdout);
  if (!std::freopen(file_.c_str(), "r", stdin)) throw std::runtime_error("cannot read answers from " + file_);
  kvel::RTERMDAT = kvel::RTERMDATBlock{};
}

StdinAnswers::~StdinAnswers() {
  std::fflush(stdout);
  // stdin goes to /dev/null before the answer file is unlinked, and the block is value-initialized
  // again so the next test starts from the same state.
  std::freopen("/dev/null", "r", stdin);
  kvel::RTERMDAT = kvel::RTERMDATBlock{};
  ::unlink(file_.c_str());
}

}  // namespace kvel::test
