#pragma once
// Records the editors store: a real that does not fit its F, E or D field with the layout's
// decimals is written with fewer decimals, as many as fit, so that no record ever holds a
// field of asterisks. The readers take the decimal point as written, so the value reads back.
// Only a value that does not fit its field even without decimals is refused, and a real that
// is not finite (NaN, an infinity), which fits no field as a number.
#include <string>
#include <string_view>
#include <vector>

#include "runtime/format.hpp"
#include "store/answers.hpp"

namespace kvel {

// Writes VALUES by LAYOUT into RECORDS (as fmtrecords does). Returns -1 when every value fits;
// otherwise the index (from 0) of the first value that fits its field in no form, and RECORDS
// is left as it was. LAYOUT holds data descriptors for all the values (no reversion) and no
// scale factor.
int fitrecords(std::string_view layout, const std::vector<FOut>& values, std::vector<std::string>& records);

// The same for a record of one line: RECORD receives the text (an empty one for no values).
template <class... A>
int fitfmt(std::string& record, std::string_view layout, const A&... a) {
  std::vector<FOut> v;
  (fdetail::add(v, a), ...);
  std::vector<std::string> recs;
  const int unfit = fitrecords(layout, v, recs);
  if (unfit < 0) record = recs.empty() ? std::string() : recs[0];
  return unfit;
}

// The line that names a refused value: " *** " + WHAT + " does not fit its record in the
// experiment file", followed by TAIL.
void saynofit(std::string_view what, std::string_view tail = "");

// Asks PROMPT for VALUE (type-ahead flag FLAG) until STORABLE() holds, each time again on a
// new line: a refused answer says WHAT does not fit and offers the value held before.
template <class F>
void askstorable(std::string_view prompt, int flag, float& value, std::string_view what, F storable) {
  const float old = value;
  for (;;) {
    redtrmr(prompt, flag, value);
    if (storable()) return;
    saynofit(what, " - try again");
    value = old;
    flag = 0;
  }
}

}  // namespace kvel
