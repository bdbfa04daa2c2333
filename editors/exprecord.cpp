#include "editors/exprecord.hpp"

#include <string>

#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"

namespace kvel {

void badrecord(std::string_view key, std::string_view text) {
  say(" *** ERROR - The experiment file record \"" + std::string(key) + "\" cannot be read: \"" +
      std::string(trimmed(text)) + "\"");
  stop();
}

}  // namespace kvel
