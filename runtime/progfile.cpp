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
  std::string_view dirs = path ? path : "";
  while (path) {
    const std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string file = (dir.empty() ? std::string(".") : dir) + "/" + arg0;
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return file;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return arg0;
}

}  // namespace kvel
