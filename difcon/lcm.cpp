#include "difcon/lcm.hpp"

namespace kvel {

LCMBlock LCM;

}  // namespace kvel
