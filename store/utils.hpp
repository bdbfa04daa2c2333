#pragma once
// Run environment utilities: free unit numbers, the stop after a failed file operation,
// environment variables, dates, the version tag, upper-casing and degree trigonometry.
#include <string>
#include <string_view>

namespace kvel {

// UNIT in: where to start (11 when outside 11..90); out: the first unit that is not open.
void getunit(int& unit);
// Reports a failed file operation (I/O status IERR on UNIT) and stops without a stop text.
[[noreturn]] void flgchk(int ierr, int unit);
int reclen(int n);
// VALUE = the variable NAME (up to its first blank), blank-padded or cut; returns the length
// of VALUE when it is not all blank, else 0.
int kvgetenv(std::string_view name, std::string& value);
// The modification time of the program file (programfile()) in the 24-character date form,
// or 24 blanks; DATE keeps its length.
void loadate(std::string& date);
void prgvrsn(std::string& version);
// The current date and time, 20 characters ("Mar  7 09:05:03 2026").
void kvdate(std::string& date);
void kvrename(std::string_view from, std::string_view to);
std::string i4toz4(int n);
void upcase(std::string& text);

// The 24-character date form of a time (local time): "Sat Mar  7 09:05:03 2026".
std::string dateform(long long seconds);

constexpr float RPD = 0.0174532924f;
float sind(float angle);
float cosd(float angle);
float tand(float angle);
float acosd(float x);
float atan2d(float y, float x);

}  // namespace kvel
