#include "store/access_paths.hpp"

#include <algorithm>
#include <cstring>

#include "store/connection.hpp"

namespace elvarin::store {

namespace {

// The highest rank is then the last key of an index (max_item_rank), and the ids ending with a text
// one range of another (find_ids_by_suffix). item_in_logbook holds the closed items the logbook can
// show, in its order: the page stops at its limit without sorting, and the count reads this index
// alone (its columns name everything the logbook's condition reads of the item, so it covers it).
// find_items reads the items of a range of due or planned days, and those of a label, by key.
// item_open_plans holds the open projects alone, which the overview counts.
constexpr std::string_view kAccessIndexes =
    "CREATE INDEX IF NOT EXISTS item_by_rank ON item (rank);"
    "CREATE INDEX IF NOT EXISTS item_by_id_end ON item (id_end(id));"
    "CREATE INDEX IF NOT EXISTS item_in_logbook ON item (closed_at DESC, rank DESC, id, plan_id, kind, binned, "
    "state, cycle) WHERE kind != 'section' AND binned = 0 AND state != 'pending' AND cycle IS NULL;"
    "CREATE INDEX IF NOT EXISTS item_by_due ON item (due_on) WHERE due_on IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS item_by_planned ON item (planned_on) WHERE planned_on IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS item_label_by_label ON item_label (label_id, item_id);"
    "CREATE INDEX IF NOT EXISTS item_open_plans ON item (kind) WHERE kind = 'plan' AND state = 'pending' AND "
    "binned = 0;";

constexpr char kIdEndFunction[] = "id_end";

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// NULL stays NULL, so a row without an id matches no end, as LIKE matches nothing against NULL.
void id_end(sqlite3_context* context, int, sqlite3_value** arguments) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
  if (bytes == nullptr) return sqlite3_result_null(context);
  const std::string key =
      id_end_key(std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(arguments[0]))));
  sqlite3_result_blob64(context, key.data(), key.size(), SQLITE_TRANSIENT);
}

}  // namespace

std::string id_end_key(std::string_view id) {
  // LIKE reads a text only up to its first NUL byte.
  id = id.substr(0, std::min(id.size(), id.find('\0')));
  std::string key(id.rbegin(), id.rend());
  std::ranges::transform(key, key.begin(), lower_ascii);
  return key;
}

std::string id_end_key_limit(std::string key) {
  key.back() = static_cast<char>(static_cast<unsigned char>(key.back()) + 1);
  return key;
}

std::expected<void, StoreError> add_access_paths(sqlite3* db) {
  if (sqlite3_create_function_v2(db, kIdEndFunction, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                 id_end, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(sqlite_error(db));
  }
  return exec(db, kAccessIndexes);
}

}  // namespace elvarin::store
