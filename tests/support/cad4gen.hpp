#pragma once
// Synthetic CAD-4 data files for the DIFCON tests, written from the record layouts: a crystal
// of known cell and orientation, data reflections of known intensities measured with a known
// decay, standard reflections measured in groups, attenuated strong reflections, an optional
// psi scan, several runs, and optionally a set of records the reader must skip, report or
// realign. Each measurement comes with what it was made from, so that tests can check the
// reader and the decay correction against the physics.
//
// Record layouts as the reader reads them (columns of the 60-column record):
//   type 1  (2X,I6,3I5,1X,6A1,F7.0,I4,I6,I7,I6)  seq, h, k, l, flags, psi, NPI, BGL, IPEAK, BGR
//   type 2  (2X,I6,F8.2,3F9.3,F7.3,F7.0)         seq, theta, phi, omega, kappa, width, X-ray time
//   type 21 (2X,I6,A)                            first reflection number, run name
//   type 31 (4X,3F9.0,2X,3F9.0)                  rows 1 and 2 of the orientation matrix
//   type 32 (4X,3F9.0,2X,3F9.0)                  row 3, wavelength, second wavelength, beta
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kvel::test {

struct Cad4Cell {
  double a = 8.5, b = 10.25, c = 12.75, alpha = 90.0, beta = 104.5, gamma = 90.0;
};

struct Cad4Options {
  Cad4Cell cell;
  double phi = 30.0, chi = 50.0, omega = 20.0;  // orientation angles, degrees
  double lambda = 0.71073, lambda2 = 0.70930, beta = 0.0;
  std::string name = "SYNTHETIC CRYSTAL";      // run name of the type-21 records
  int ndata = 120;                             // data reflections, psi scan not counted
  std::vector<std::array<int, 3>> standards{{2, 0, 0}, {0, 3, 1}, {1, 1, -4}};
  std::vector<double> stdint{8000.0, 5000.0, 12000.0};  // their intensities at time 0
  std::vector<int> stdmax;    // most measurements of each standard (missing or 0: no limit)
  int stdevery = 15;          // a group of standards before every stdevery data reflections and at the end
  int tstep = 90;             // seconds of exposure per measurement
  // Decay D(t) = decay[0] + decay[1] u + decay[2] u^2 with u = t in hours.
  std::array<double, 3> decay{1.0, -0.02, 0.0};
  double atten = 15.0;        // attenuator factor 2 of the strong reflections
  double atnlimit = 60000.0;  // net peak counts above which a reflection is attenuated
  int npimax = 4;             // NPI cycles through 1..npimax
  int bg = 40;                // background count of each side for NPI = 1
  int runs = 1;               // the data are split into this many runs
  bool restart = true;        // each run numbers its reflections from 1 (and its X-ray time from 0)
  bool reorient = false;      // every run begins with the orientation records (else only the first)
  bool orient = true;         // write orientation records at all
  int psilen = 0;             // measurements of the psi scan (0: none)
  std::array<int, 3> psihkl{3, 1, 2};
  int psiat = 40;             // the psi scan follows this data reflection
  double psistep = 10.0;      // psi increment, degrees
  bool malformed = false;     // add records to be passed over, skipped, reported and realigned
  unsigned seed = 0;          // 0: exact counts; else counting noise from this seed
};

struct Cad4Meas {
  enum Kind {
    Data,        // a data reflection the reader stores
    Standard,    // a standard reflection measurement
    Psi,         // a data reflection of the psi scan
    Flagged,     // listed and left out by its flags
    Unreadable,  // a type-1 record that does not fit its layout
    NoCounts,    // NPI = 0: reported and left out
  };
  Kind kind = Data;
  int run = 1;
  int seq = 0;
  int h = 0, k = 0, l = 0;
  std::string flags = " *    ";
  float psi = 0.0f;
  int xrayt = 0;         // X-ray time written in its type-2 record
  double time = 0.0;     // on the file's time axis
  double itrue = 0.0;    // intensity at time 0
  double decay = 1.0;    // D(time)
  int npi = 1;           // as written: negative for an attenuated measurement
  int bgl = 0, ipeak = 0, bgr = 0;
  bool shifted = false;  // written three columns to the right
  std::string rec1, rec2;
};

struct Cad4File {
  std::string text;                  // the file, one record a line
  std::vector<Cad4Meas> meas;        // every type-1 record in file order
  std::array<std::array<double, 3>, 3> ub{};  // orientation matrix, ub[i][j] = row i + 1, column j + 1
  double volume = 0.0;               // cell volume, 1/det(ub)
  double etime = 0.0;                // total exposure time of the file
  int norient = 0;                   // orientation records (type-32) written
  int nstdrec = 0;                   // measurements of standards
  // The measurements of one kind, in file order.
  std::vector<Cad4Meas> of(Cad4Meas::Kind kind) const;
};

Cad4File cad4gen(const Cad4Options& opt = {});
void writecad4(const std::string& path, const Cad4File& file);

// The decay of the options at time t (seconds).
double cad4decay(const Cad4Options& opt, double t);
// The intensity at time 0 the generator gives a data reflection.
double cad4intensity(int h, int k, int l);
// The net intensity and its standard deviation the counts of M give with attenuator
// factors F1 (NPI > 0) and F2 (NPI < 0).
double cad4net(const Cad4Meas& m, double f1, double f2);
double cad4sigma(const Cad4Meas& m, double f1, double f2);

// Single records, for hand-made files.
std::string cad4type1(int seq, int h, int k, int l, std::string_view flags, float psi, int npi, int bgl, int ipeak,
                      int bgr);
std::string cad4type2(int seq, float theta, int xrayt);
std::string cad4type21(int nxref, std::string_view name);
std::string cad4type31(const std::array<std::array<double, 3>, 3>& ub);
std::string cad4type32(const std::array<std::array<double, 3>, 3>& ub, double lambda, double lambda2, double beta);

// The orientation matrix of a cell turned by phi, chi and omega as the orientation analysis
// reads them back.
std::array<std::array<double, 3>, 3> cad4ub(const Cad4Cell& cell, double phi, double chi, double omega);

// Standard input read from TEXT for the life of the object, for dialogues run in process; the
// answer readers start without a line.
class StdinAnswers {
 public:
  explicit StdinAnswers(std::string_view text);
  ~StdinAnswers();
  StdinAnswers(const StdinAnswers&) = delete;
  StdinAnswers& operator=(const StdinAnswers&) = delete;

 private:
  std::string file_;
};

}  // namespace kvel::test
