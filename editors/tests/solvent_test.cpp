// The histogram status listing and the stepping to the next usable histogram, in process.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "editors/solvent.hpp"
#include "runtime/stop.hpp"
#include "runtime/units.hpp"
#include "store/isam.hpp"
#include "tests/support/support.hpp"

namespace kvel {
namespace {

using test::Records;

// The unit every test here opens its experiment file on.
constexpr int kUnit = 21;

void openexp(const Records& recs) { test::openexp(kUnit, recs); }

// Pads the title to 60 columns, so "Data set three" (14 characters) gets 46 blanks. Callers pass
// at most 60 characters.
std::string title60(const std::string& t) { return " Title: " + t + std::string(60 - t.size(), ' ') + "\n"; }

// One type code and the lines expected after the title; an empty string means nothing follows the
// title.
struct StatusCase {
  const char* htype;
  const char* lines;  // the status lines wrhnam prints after the title
};

// Quotes the code so its trailing blank or '*' shows in a failure name.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << "\"" << c.htype << "\""; }

class StatusListing : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusListing, NamesTheProcessingStateOfTheTypeCode) {
  const StatusCase& c = GetParam();
  test::ScratchDir dir("wrhnam");
  // Only the title record exists for histogram 3, with no BANK or ICONS record.
  openexp({{"HST  3  HNAM", "  Data set three"}});
  ::testing::internal::CaptureStdout();
  wrhnam(kUnit, 3, c.htype);
  flushall();
  const std::string out = ::testing::internal::GetCapturedStdout();
  closeisam(kUnit, "KEEP");
  // For codes starting with 'S', the whole output is pinned, with an identification line that has
  // no bank or wavelength. For the other codes, only what follows the title line is compared.
  if (c.htype[0] == 'S')
    EXPECT_EQ(out, " Histogram no.   3\n" + title60("Data set three") + c.lines);
  else
    EXPECT_EQ(out.substr(out.find('\n', out.find("Title:")) + 1), c.lines);
}

// A blank fourth character means used and '*' means not used. R asks for GRIDSET on a 'P' code but
// for ATTNU on an 'S' code. SXCE and XXCR print no status line.
INSTANTIATE_TEST_SUITE_P(
    States, StatusListing,
    ::testing::Values(
        StatusCase{"PXC ", " **** Histogram will be used in least-squares\n"},
        StatusCase{"SXC ", " **** Histogram will be used in least-squares\n"},
        StatusCase{"PNC*", " **** Histogram will not be used in least-squares\n"},
        StatusCase{"SXC*", " **** Histogram will not be used in least-squares\n"},
        StatusCase{"PXCR",
                   " Histogram is not ready to be used in least-squares\n Histogram needs to be processed by GRIDSET\n"},
        StatusCase{"PNTE", " Histogram is not ready to be used in least-squares\n"
                           " Minimum d-spacing must be set before processing by GRIDSET\n"},
        StatusCase{"PXEX",
                   " Histogram is not ready to be used in least-squares\n Histogram is the VICTIM of an aborted GRIDSET run\n"},
        StatusCase{"PXCQ", " Histogram is not ready to be used in least-squares\n"},
        StatusCase{"SXCR", " Histogram needs to be processed by ATTNU\n"},
        StatusCase{"SNTF", " Histogram peak positions have been determined by SPOTTR\n"},
        StatusCase{"SNTG", " Histogram peak positions determined by SPOTTR, but will NOT be used\n"},
        StatusCase{"SXCI", " Histogram intensity data has been generated with BOXSUMMER\n"},
        StatusCase{"SNTN", " New SCD histogram which has not been processed with either SPOTTR or BOXSUMMER\n"},
        StatusCase{"SXCX", " Histogram is the VICTIM of an aborted ATTNU run\n"},
        StatusCase{"SXCE", ""}, StatusCase{"XXCR", ""}));

TEST(HistogramIdentification, IdentificationLinesOfEachKindOfHistogram) {
  test::ScratchDir dir("wrhnam");
  // Histogram 1 has BANK and BNKPAR; 2 has BANK and one ICONS value; 3 has a 69-character title
  // and one ICONS value but no BANK; 4 has BANK and two ICONS values but no title.
  openexp({{"HST  1  HNAM", "  Time of flight bank"},
           {"HST  1 BANK ", "    2"},
           {"HST  1BNKPAR", "  1500.000   150.126"},
           {"HST  1 ICONS", "  9.000"},
           {"HST  2  HNAM", "  Energy dispersive"},
           {"HST  2 BANK ", "    1"},
           {"HST  2 ICONS", "    12.5"},
           {"HST  3  HNAM", "  Neutrons " + std::string(60, 'x')},
           {"HST  3 ICONS", "   1.54000"},
           {"HST  4 BANK ", "    1"},
           {"HST  4 ICONS", "   1.54050   1.54430"}});
  ::testing::internal::CaptureStdout();
  // Two-theta comes from BNKPAR's second number, so 150.126 prints as 150.13, and the ICONS value
  // 9.000 is not printed.
  wrhnam(kUnit, 1, "PNT ");
  // The ICONS value 12.5 prints as a two-theta of 12.50.
  wrhnam(kUnit, 2, "PXE ");
  // With no BANK record this prints Bank no. 0, and the one ICONS value prints as Lambda.
  wrhnam(kUnit, 3, "PNC ");
  // Two ICONS values print as Lambda1,lambda2, and having no HNAM record gives a blank title.
  wrhnam(kUnit, 4, "PXC ");
  flushall();
  const std::string out = ::testing::internal::GetCapturedStdout();
  closeisam(kUnit, "KEEP");
  const std::string used = " **** Histogram will be used in least-squares\n";
  // Histogram 3's title is cut to its first 60 characters.
  EXPECT_EQ(out, " Histogram no.   1 Bank no.  2 Two-theta =   150.13\n" + title60("Time of flight bank") + used +
                     " Histogram no.   2 Bank no.  1 Two-theta =    12.50\n" + title60("Energy dispersive") + used +
                     " Histogram no.   3 Bank no.  0 Lambda =  1.54000\n" +
                     title60(("Neutrons " + std::string(60, 'x')).substr(0, 60)) + used +
                     " Histogram no.   4 Bank no.  1 Lambda1,lambda2 =  1.54050 1.54430\n" + title60("") + used);
}

TEST(HistogramIdentification, ARecordThatDoesNotReadStopsTheRunNamingIt) {
  test::ScratchDir dir("wrhnam");
  // The 'x' inside the number keeps the ICONS record from reading.
  openexp({{"HST  1 ICONS", "   1.5x050"}});
  ::testing::internal::CaptureStdout();
  // wrhnam prints an error naming the record's key, then throws StopRun.
  EXPECT_THROW(wrhnam(kUnit, 1, "PNC "), StopRun);
  flushall();
  const std::string out = ::testing::internal::GetCapturedStdout();
  closeisam(kUnit, "KEEP");
  EXPECT_EQ(out, " *** ERROR - Histogram record \"HST  1 ICONS\" does not fit its layout\n");
}

// Type codes, the starting index, which stepping function to call, and the index and number of
// wrap messages expected.
struct StepCase {
  std::vector<std::string> types;
  int from;
  bool powder;  // nextphst instead of nexthst
  int to;
  int wraps;  // " **** No more histograms available ****" lines
};

void PrintTo(const StepCase& c, std::ostream* os) {
  for (const auto& t : c.types) *os << "\"" << t << "\" ";
  *os << "from " << c.from << (c.powder ? " powder" : "");
}

class HistogramStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(HistogramStep, StepsCyclicallyToTheNextUsableHistogram) {
  const StepCase& c = GetParam();
  // In-out: the stepping function replaces it with the index it stops at.
  int ihst = c.from;
  ::testing::internal::CaptureStdout();
  // nextphst also passes over codes that do not start with 'P', so from 1 it steps over "SXCI" to
  // 3.
  if (c.powder)
    nextphst(static_cast<int>(c.types.size()), c.types, ihst);
  else
    nexthst(static_cast<int>(c.types.size()), c.types, ihst);
  flushall();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ihst, c.to);
  std::string expected;
  // One line for each wrap expected past the last histogram.
  for (int i = 0; i < c.wraps; ++i) expected += " **** No more histograms available ****\n";
  EXPECT_EQ(out, expected);
}

// From 3 of 3 the search wraps to 1 with one message, and '*' codes are passed over (from 1 it
// skips PNC* and stops at 3). An empty list leaves the index at 0 and prints nothing.
INSTANTIATE_TEST_SUITE_P(
    Steps, HistogramStep,
    ::testing::Values(StepCase{{"PXC ", "PNC ", "SXCI"}, 0, false, 1, 0},
                      StepCase{{"PXC ", "PNC ", "SXCI"}, 1, false, 2, 0},
                      StepCase{{"PXC ", "PNC*", "SXCI"}, 1, false, 3, 0},
                      StepCase{{"PXC ", "PNC ", "SXCI"}, 3, false, 1, 1},
                      StepCase{{"PXC*", "PNC*"}, 1, false, 1, 1},  // all unusable: NHST steps
                      StepCase{{"SXCI"}, 1, false, 1, 1},
                      StepCase{{}, 0, false, 0, 0},
                      StepCase{{"SXCI"}, 1, true, 1, 1},
                      StepCase{{"PXC ", "PNC*"}, 1, true, 1, 1},
                      StepCase{{"PXC ", "SXCI", "PNC "}, 1, true, 3, 0},
                      StepCase{{"SXCI", "SXCI", "PNC*"}, 1, true, 2, 1},  // no usable powder histogram
                      StepCase{{"PXC*", "SXC ", "PXC "}, 3, true, 3, 1}));

}  // namespace
}  // namespace kvel
