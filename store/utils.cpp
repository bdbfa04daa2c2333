/*
 * Run-environment helpers built on the runtime library: finding a free unit, stopping after a
 * failed file operation, reading environment variables into blank-padded strings, local-time date
 * strings, renaming files, a four-digit hex form and degree trigonometry. kvdate and loadate both
 * build on dateform.
 */
#include "store/utils.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

#include "runtime/format.hpp"
#include "runtime/progfile.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"

namespace kvel {

void getunit(int& unit) {
  // A start outside 11..90 falls back to 11, then the search steps past every open unit.
  if (unit < 11 || unit > 90) unit = 11;
  while (unitopen(unit)) ++unit;
}

void flgchk(int ierr, int unit) {
  fmtwrite(6, "(A,I4,A,I3)", " Runtime error number", ierr, " on unit", unit);
  stop();
}

int reclen(int n) { return 4 * n; }

int kvgetenv(std::string_view name, std::string& value) {
  // Only the text before the first blank is looked up, so "HOME X" reads HOME; an empty name reads
  // nothing and leaves VALUE blank.
  std::string n(name.substr(0, name.find(' ')));
  const char* v = n.empty() ? nullptr : std::getenv(n.c_str());
  fassign(value, v ? std::string_view(v) : std::string_view());
  return lentrim(value) > 0 ? static_cast<int>(value.size()) : 0;
}

std::string dateform(long long seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm);
  // The strftime form fills exactly 24 characters, e.g. "Sat Mar  7 09:05:03 2026"; fixed keeps
  // the width at 24.
  return fixed(buf, 24);
}

void loadate(std::string& date) {
  fassign(date, "");
  const std::string file = programfile();
  if (file.empty()) return;
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return;
  fassign(date, dateform(static_cast<long long>(st.st_mtime)));
}

void prgvrsn(std::string& version) { fassign(version, "MacOSX"); }

void kvdate(std::string& date) {
  std::string d = dateform(static_cast<long long>(std::time(nullptr)));
  // Dropping the first four characters removes the weekday: "Sat Mar  7 09:05:03 2026" becomes
  // "Mar  7 09:05:03 2026".
  date = d.substr(4, 20);
}

void kvrename(std::string_view from, std::string_view to) {
  std::rename(std::string(trimmed(from)).c_str(), std::string(trimmed(to)).c_str());
}

std::string i4toz4(int n) {
  static const char* hex = "0123456789ABCDEF";
  std::string r(4, '0');
  // For n = 300 the digits are 0, 1, 2 (18 % 16) and C (12), giving "012C".
  r[0] = hex[(n / 4096) & 15];
  r[1] = hex[(n / 256) % 16];
  r[2] = hex[(n / 16) % 16];
  r[3] = hex[n % 16];
  return r;
}

void upcase(std::string& text) { upcasestr(text); }

float sind(float angle) { return static_cast<float>(std::sin(static_cast<double>(angle * RPD))); }
float cosd(float angle) { return static_cast<float>(std::cos(static_cast<double>(angle * RPD))); }
float tand(float angle) { return static_cast<float>(std::tan(static_cast<double>(angle * RPD))); }

float acosd(float x) {
  // Clamping keeps acos defined when rounding pushes x just past ±1.
  if (x > 1.0f) x = 1.0f;
  if (x < -1.0f) x = -1.0f;
  return static_cast<float>(std::acos(static_cast<double>(x))) / RPD;
}

float atan2d(float y, float x) {
  // An x of zero gives ±90 by the sign of y, and 0 when y is also zero.
  if (x == 0.0f) {
    if (y == 0.0f) return 0.0f;
    return y > 0.0f ? 90.0f : -90.0f;
  }
  return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x))) / RPD;
}

}  // namespace kvel
