// Test driver of the instrument parameter sets:
//   drv_store_inst kvginst EXPFILE MODE...   kvginst on the experiment file once per MODE
//                                           ("LOCATE" or "REPLACE"); prints "INST=<n>"
//   drv_store_inst opninst NEWOK NAME...     opninst once per NAME ("-" = blank), the unit
//                                           closed after each; prints "NAME=[<name>]"
//   drv_store_inst opnda FILE                opnda; prints "IERR=<n>", the scratch file's
//                                           name when converted, and every record
#include <string>
#include <vector>

#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/instrument.hpp"
#include "store/keys.hpp"

namespace {

using kvel::say;

void body() {
  const auto& args = kvel::runargs();
  if (args.size() < 3) return;
  const std::string what = args[1];
  if (what == "kvginst") {
    kvel::OpenArgs a;
    a.file = args[2];
    a.status = "OLD";
    a.access = kvel::Access::Direct;
    a.recl = 82;
    if (kvel::openunit(11, a) != 0) kvel::stop("cannot open " + args[2]);
    int nhst = 0;
    std::vector<std::string> htyp(kvel::MAXHST, std::string(4, ' '));
    kvel::rdhtyp(11, nhst, htyp);
    for (std::size_t i = 3; i < args.size(); ++i) {
      int inst = -1;
      kvel::kvginst(11, nhst, kvel::fixed(args[i], 8), inst);
      say("INST=" + std::to_string(inst));
    }
  } else if (what == "opninst") {
    const int newok = std::stoi(args[2]);
    for (std::size_t i = 3; i < args.size(); ++i) {
      std::string name = kvel::fixed(args[i] == "-" ? "" : args[i], 66);
      int unit = 20;
      kvel::opninst(unit, newok, 0, name, "Single Crystal");
      say("NAME=[" + std::string(kvel::trimmed(name)) + "]");
      kvel::closeunit(unit);
    }
  } else if (what == "opnda") {
    int unit = 20, ierr = -1;
    kvel::opnda(unit, args[2], ierr);
    say("IERR=" + std::to_string(ierr));
    if (ierr != 0) return;
    if (kvel::unitfile(unit) != args[2]) say("SCRATCH=" + kvel::unitfile(unit));
    char buf[82];
    for (int n = 1; kvel::readrec(unit, n, buf) == 0; ++n) say(std::string(buf, 82));
  }
}

}  // namespace

int main(int argc, char** argv) { return kvel::runprogram(argc, argv, body); }
