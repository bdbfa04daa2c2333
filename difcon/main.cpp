/*
 * Runs the DIFCON program by handing the command line and difcon to runprogram.
 */
#include "difcon/difcon.hpp"
#include "runtime/stop.hpp"

int main(int argc, char** argv) { return kvel::runprogram(argc, argv, kvel::difcon); }
