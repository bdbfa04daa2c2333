/*
 * Shared record helpers of the editors: a run-stopping report for a record that does not read, a
 * room check counting the records a write would add, and a plan of records held in memory before
 * writing. A caller plans records, reads through readplanned so that later lookups see earlier
 * plans, checks roomfor on plannedkeys, and only then calls writeplanned.
 */
#include "editors/exprecord.hpp"

#include <string>

#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/isam.hpp"

namespace kvel {

void badrecord(std::string_view key, std::string_view text) {
  say(" *** ERROR - The experiment file record \"" + std::string(key) + "\" cannot be read: \"" +
      std::string(trimmed(text)) + "\"");
  stop();
}

bool roomfor(int unit, std::span<const std::string> keys, std::string_view what) {
  int added = 0;
  std::string text(68, ' ');
  for (const auto& k : keys)
    if (readexp(unit, std::string_view(fixed(k, 12)), text) != 0) ++added;
  const int used = isamnrec(unit);
  if (added == 0 || used + added <= MAXISAMREC) return true;
  say(" *** ERROR - file " + std::string(trimmed(unitfile(unit))) + " holds " + std::to_string(used) + " of its " +
      std::to_string(MAXISAMREC) + " records and cannot take " + std::to_string(added) + " more - " +
      std::string(what));
  return false;
}

void plan(PlannedRecords& plan, std::string_view key, std::string_view text) {
  // Keys are compared padded to 12 characters, so a short key and its padded form plan one record.
  const std::string k = fixed(key, 12);
  for (auto& [pk, pt] : plan)
    if (pk == k) {
      pt = std::string(text);
      return;
    }
  plan.emplace_back(k, std::string(text));
}

int readplanned(int unit, const PlannedRecords* plan, std::string_view key, std::string& text) {
  if (plan != nullptr) {
    const std::string k = fixed(key, 12);
    for (const auto& [pk, pt] : *plan)
      if (pk == k) {
        fassign(text, pt);
        return 0;
      }
  }
  return readexp(unit, key, text);
}

std::vector<std::string> plannedkeys(const PlannedRecords& plan) {
  std::vector<std::string> keys;
  keys.reserve(plan.size());
  for (const auto& rec : plan) keys.push_back(rec.first);
  return keys;
}

void writeplanned(int unit, const PlannedRecords& plan) {
  for (const auto& [key, text] : plan) writexp(unit, key, text);
}

}  // namespace kvel
