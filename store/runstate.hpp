#pragma once
// The experiment of the run as the run start holds it. Internal to store/run.cpp (and the
// tests and test drivers that look at it).
#include <string>

namespace kvel {

// The experiment of the run, held by strtrn for the whole run.
struct RUNEXPBlock {
  std::string EXPNAM = std::string(255, ' ');  // experiment name, upper case, without ".EXP"
  int LEXPNM = 0;                              // its length
  std::string PATH = std::string(255, ' ');    // the directory the run started in
  int LPTH = 0;                                // its length without trailing blanks
  int LSCOD = 0;                               // 0 name from the command line, 1 typed
};
extern RUNEXPBlock RUNEXP;

}  // namespace kvel
