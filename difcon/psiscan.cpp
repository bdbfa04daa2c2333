#include "difcon/psiscan.hpp"

namespace kvel {

void psiscndta(int, int, int, int, int, std::string_view) {}
void psirefplt(const std::array<int, 3>&, int, int, float, float) {}

}  // namespace kvel
