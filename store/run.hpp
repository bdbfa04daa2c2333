#pragma once
// The start of a run: the experiment name (command line or prompt), opening and creating the
// experiment file with its version check, and the choice of the listing unit.
#include <string>
#include <string_view>

namespace kvel {

// Starts the run of program PNAM in MODE ("NEW", "SHARED", "READ", "NOTNEEDED", "COPY") with
// listing option LIST ("LIST"): returns the experiment unit IUEXP (file open, loaded in the
// record store, complete and, unless READ or NOTNEEDED, of the current version), the listing
// unit ILIST (the first free unit from the value passed, on <NAME>.LST, when the name came
// from the command line and LIST is "LIST"; else 6) and the terminal unit ITERM (6).
void strtrn(std::string_view pnam, std::string_view mode, std::string_view list, int& iuexp, int& ilist,
            int& iterm);

// Opens the experiment file NAME on the first free unit from UNIT (returned in UNIT), direct
// access, formatted, 82-byte records; IERR = the open's status. MODE "NEW" creates the
// file exclusively (EEXIST when the name is taken) with the permissions PERMS (the umask may
// only take bits away), as a file of the run's own (every end of the run removes it until it
// is disowned: its maker puts it in place), holds it and writes its "     VERSION" record;
// every other mode needs an existing file.
// An opened file's version is checked: older is converted (or, in mode "READ", warned
// about), newer stops the run. STATUS is not used (callers pass "KEEP").
void opnexp(std::string_view mode, std::string_view status, std::string_view name, int& unit, int& ierr,
            unsigned perms = 0666);

// The experiment name from command-line argument 1 (LSCOD 0) or, when LEXPNM is 0 on entry,
// asked for (LSCOD 1); PATH and LPTH the current directory. EXPNAM keeps its length (255).
void getexpnam(std::string_view pnam, std::string& expnam, int& lexpnm, std::string& path, int& lpth,
               int& lscod);

// The name of the experiment file open on UNIT, cut after the point of its first ".EXP"
// ("FOO.EXP" gives "FOO."; a name without ".EXP" gets a point appended): the stem of the
// names of the files that belong to it (".S01", ".M12", "RAS").
std::string expstem(int unit);
// The same of the experiment file named FILE: FILE up to and including the point of its first
// ".EXP" (FILE and a point when it holds none).
std::string filestem(std::string_view file);

}  // namespace kvel
