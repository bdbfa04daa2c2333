#pragma once
// The run's environment: environment variables, dates and the version tag.
#include <string>
#include <string_view>

namespace kvel {

// VALUE = the variable NAME (up to its first blank), blank-padded or cut; returns the length
// of VALUE when it is not all blank, else 0.
int kvgetenv(std::string_view name, std::string& value);
// The modification time of the program file (programfile()) in the 24-character date form,
// or 24 blanks; DATE keeps its length.
void loadate(std::string& date);
void prgvrsn(std::string& version);
// The current date and time, 20 characters ("Mar  7 09:05:03 2026").
void kvdate(std::string& date);

// The 24-character date form of a time (local time): "Sat Mar  7 09:05:03 2026".
std::string dateform(long long seconds);

}  // namespace kvel
