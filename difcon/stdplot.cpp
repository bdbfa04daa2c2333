#include "difcon/stdplot.hpp"

namespace kvel {

void cad4dplt(int, std::string_view, float, float, float) {}

}  // namespace kvel
