// The counts of the open views kept as a tally by planned day, so that a count for any day is a sum
// over a few thousand rows instead of a pass over every item. Triggers on `item` keep it equal to
// what the views' own conditions count; the opening's bulk write counts its rows instead. Internal to
// the store module.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "store/connection.hpp"
#include "store/store.hpp"

namespace elvarin::store {

// The table and its triggers, as a step of the schema ladder creates them.
const std::string& view_tally_schema();

// The tally of item rows written in bulk with the triggers dropped, counted as the triggers count
// one row at a time (the LookupPaths tests hold both to the views' own counts).
class BulkTally {
 public:
  BulkTally();

  // `row` holds an item's writable columns in the order of its entity; `plan` those of the row its
  // plan_id names, or is empty when no row has that id.
  void count(std::span<const SqlValue* const> row, std::span<const SqlValue* const> plan);
  // The project id an item row names, or nullptr.
  static const std::string* plan_of(std::span<const SqlValue* const> row);
  // Replaces the tally with the counted rows, inside the caller's transaction.
  std::expected<void, StoreError> write(sqlite3* db) const;

 private:
  std::map<std::pair<std::int64_t, std::string>, std::int64_t> counts_;  // by class and day
};

// The count of the view over the tally, ":today" bound where the view has a day. Logbook and trash
// are not tallied: nothing, for them.
std::string_view tallied_count_sql(View view);

}  // namespace elvarin::store
