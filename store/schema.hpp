// The projection's schema and its version ladder. Internal to the store module.
#pragma once

#include <sqlite3.h>

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "store/store.hpp"

namespace elvarin::store {

// One table of the projection, as the store's statements over every table need it.
struct Table {
  std::string_view name;
  std::string_view key;  // the primary key's columns: the order the dump lists rows in
  bool replayed;         // written by replaying operations (every table but read positions and markers)
  std::string_view listed = "*";  // what the dump lists of a row, named as the key names its columns
};

// The clocks' keys read back as names and texts, in the columns of the table of names they replace.
inline constexpr std::string_view kListedClock =
    "clock_entity(entity) AS entity, clock_id(entity_id) AS entity_id, clock_field(entity, field) AS field, wall_ms, "
    "counter, (SELECT name FROM clock_device WHERE code = device) AS device";
inline constexpr std::string_view kListedTombstone =
    "clock_entity(entity) AS entity, clock_id(entity_id) AS entity_id, wall_ms, counter, "
    "(SELECT name FROM clock_device WHERE code = device) AS device";

// Every table the ladder below creates, in the order the dump lists them. A table added to a step
// is added here too; the statements over every table (dump, reset, the replay's emptiness test) are
// built from this list.
inline constexpr std::array<Table, 13> kTables{{
    {"item", "id", true},
    {"step", "id", true},
    {"item_label", "item_id, label_id", true},
    {"label", "id", true},
    {"domain", "id", true},
    {"domain_label", "domain_id, label_id", true},
    {"person", "id", true},
    {"setting", "key", true},
    {"attachment", "id", true},
    {"field_clock", "entity, entity_id, field", true, kListedClock},
    {"tombstone", "entity, entity_id", true, kListedTombstone},
    {"sync_cursor", "device, segment", false},
    {"local_state", "key", false},
}};

// Brings the database from its `user_version` up to kSchemaVersion, one transaction per step, each
// step ending by recording its number. A version above kSchemaVersion is NewerSchema and changes
// nothing; a failing step is Sqlite and leaves the version of the last step that succeeded.
std::expected<void, StoreError> migrate(sqlite3* db);

// The schema's version and every table, column, index and trigger, word for word: two databases with
// equal fingerprints run the store's statements alike.
std::expected<std::string, StoreError> schema_fingerprint(sqlite3* db);

// Corrupt unless `db` has the fingerprint `expected` (another version, or the same version with
// other tables: a database this build did not create).
std::expected<void, StoreError> check_schema(sqlite3* db, const std::string& expected);

// As check_schema for a database file, read only: one just created (version 0, nothing in it) passes,
// to be given the schema; a newer version is NewerSchema.
std::expected<void, StoreError> check_file_schema(sqlite3* db, const std::string& expected);

}  // namespace elvarin::store
