/*
 * Reads environment variables, the program file's modification time and the clock into fixed-width
 * text fields; dateform() gives every date its 24-character shape, and the callers cut or pad it
 * from there.
 */
#include "store/environment.hpp"

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

#include "runtime/progfile.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"

namespace kvel {

int kvgetenv(std::string_view name, std::string& value) {
  // Only the text before the first blank names the variable; an empty name looks nothing up and
  // leaves VALUE all blank.
  std::string n(name.substr(0, name.find(' ')));
  const char* v = n.empty() ? nullptr : std::getenv(n.c_str());
  fassign(value, v ? std::string_view(v) : std::string_view());
  // The returned length is VALUE's full padded size, not its trimmed length.
  return lentrim(value) > 0 ? static_cast<int>(value.size()) : 0;
}

std::string dateform(long long seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm);
  return fixed(buf, 24);
}

void loadate(std::string& date) {
  // Blanked first, so a missing program file or a failed stat leaves DATE all blank.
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
  // Drops the first four characters, the weekday and its blank, and keeps the twenty that follow.
  date = d.substr(4, 20);
}

}  // namespace kvel
