/*
 * Finds the running program's file from argument 0. A bare name is searched for in PATH, and
 * argument 0 itself is the fallback when no folder has a match.
 */
#include "runtime/progfile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "runtime/stop.hpp"

namespace kvel {

std::string programfile() {
  const auto& a = runargs();
  if (a.empty()) return {};
  const std::string& arg0 = a[0];
  if (arg0.empty() || arg0.find('/') != std::string::npos) return arg0;
  const char* path = std::getenv("PATH");
  if (!path) return arg0;
  // Each pass takes the text up to the next colon as one folder, and an empty piece stands for the
  // current folder, so "a::b" tries a, then ".", then b; the last piece ends the search.
  for (std::string_view dirs = path;;) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    const std::string file = std::string(dir.empty() ? "." : dir) + "/" + arg0;
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return file;
    if (colon == std::string_view::npos) return arg0;
    dirs.remove_prefix(colon + 1);
  }
}

}  // namespace kvel
