#pragma once
// The CAD-4 data file: opncad4 asks for it and opens it; cad4read reads it from end to end,
// turning the measurements into net intensities with their standard deviations on one time
// axis (data reflections and standards into LCM) and the orientation records into the cell,
// wavelength and orientation angles of the experiment.
#include <string>
#include <string_view>

namespace kvel {

// Opens the CAD-4 data file on the first free unit from IUNIT (returned in IUNIT), positioned
// at its first record. CADFIL (66 characters) in: a name to try first without a question,
// or blank; out: the name of the file opened. IASK = 0 when the name came in, 1 when the
// user was asked. Returns only with an open file; "QUIT" and "Q" stop the run.
void opncad4(int& iunit, std::string& cadfil, int& iask);

// Reads the CAD-4 file open on ICAD to its end into LCM and the axis signs of SET_ANGS, and
// writes phase IPHAS's cell records and histogram IHST's wavelength, orientation-angle, file
// and run-name records for each saved orientation. INSTKEY ("INST" + I2) is the instrument
// parameter set whose "ATTN", "CHIR", "PHIR" and "OMGR" records apply. ETIME = total exposure
// time, the span of the file's time axis; LAMBDA = wavelength of the last orientation record
// (unchanged without one); NREF = data reflections stored. A record that does not fit its
// layout, or a file beyond the limits of LCM, stops the run with a message.
void cad4read(int iuexp, int icad, int iterm, int ilist, int ihst, int iphas, std::string_view instkey,
              std::string_view cadfil, float& etime, float& lambda, int& nref);

// Steps exposed for their tests.

// Realigns a 66-column record so that its rightmost digit in columns 60-66 stands in
// column 60 (unchanged when those columns hold no digit).
void cad4algn(std::string& rec);
// One measurement of the standard reflection with packed hkl JHKL: net intensity FI, standard
// deviation SIG, its time 0 until its type-2 record. A standard met for the first time is
// appended to LCM; its count, the sums of its statistics and MAXMEAS follow. More standards or
// measurements than LCM holds stop the run with a message on ITERM and ILIST naming CADFIL.
void addstdmeas(int iterm, int ilist, std::string_view cadfil, int jhkl, float fi, float sig);
// The reader's state of program start: attenuator factors 1.0, first orientation not yet seen.
void cad4init();

}  // namespace kvel
