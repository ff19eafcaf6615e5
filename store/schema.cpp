#include "store/schema.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/connection.hpp"
#include "store/item_columns.hpp"
#include "store/sql_text.hpp"
#include "store/view_tally.hpp"

namespace elvarin::store {

namespace {

// The tables the item table refers to, then (after it) its indexes and the tables that refer to it.
constexpr std::string_view kTablesBeforeItem =
    "CREATE TABLE domain ("
    "id TEXT PRIMARY KEY, "
    "title TEXT NOT NULL, "
    "visible INTEGER NOT NULL DEFAULT 1, "
    "rank TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE label ("
    "id TEXT PRIMARY KEY, "
    "title TEXT NOT NULL, "
    "shortcut TEXT, "
    "parent_id TEXT REFERENCES label(id), "
    "rank TEXT NOT NULL DEFAULT '', "
    "last_used_at INTEGER);"
    "CREATE TABLE person ("
    "id TEXT PRIMARY KEY, "
    "display_name TEXT NOT NULL, "
    "emails TEXT NOT NULL DEFAULT '', "
    "contacts_ref TEXT);";

constexpr std::string_view kTablesAfterItem =
    "CREATE INDEX item_by_stage ON item (stage, planned_on);"
    "CREATE INDEX item_by_plan ON item (plan_id);"
    "CREATE INDEX item_by_domain ON item (domain_id);"
    "CREATE INDEX item_by_state ON item (state, closed_at);"
    "CREATE INDEX item_by_cycle_src ON item (cycle_source_id);"
    "CREATE TABLE step ("
    "id TEXT PRIMARY KEY, "
    "item_id TEXT NOT NULL REFERENCES item(id) ON DELETE CASCADE, "
    "title TEXT NOT NULL, "
    "done INTEGER NOT NULL DEFAULT 0, "
    "rank TEXT NOT NULL DEFAULT '', "
    "closed_at INTEGER);"
    "CREATE INDEX step_by_item ON step (item_id);"
    "CREATE TABLE item_label ("
    "item_id TEXT NOT NULL REFERENCES item(id) ON DELETE CASCADE, "
    "label_id TEXT NOT NULL REFERENCES label(id) ON DELETE CASCADE, "
    "PRIMARY KEY (item_id, label_id));"
    "CREATE TABLE domain_label ("
    "domain_id TEXT NOT NULL REFERENCES domain(id) ON DELETE CASCADE, "
    "label_id TEXT NOT NULL REFERENCES label(id) ON DELETE CASCADE, "
    "PRIMARY KEY (domain_id, label_id));"
    "CREATE TABLE setting ("
    "key TEXT PRIMARY KEY, "
    "value TEXT NOT NULL);";

constexpr std::string_view kReplayBookkeeping =
    "CREATE TABLE field_clock ("
    "entity TEXT NOT NULL, "
    "entity_id TEXT NOT NULL, "
    "field TEXT NOT NULL, "
    "wall_ms INTEGER NOT NULL, "
    "counter INTEGER NOT NULL, "
    "device TEXT NOT NULL, "
    "PRIMARY KEY (entity, entity_id, field)) WITHOUT ROWID;"
    "CREATE TABLE tombstone ("
    "entity TEXT NOT NULL, "
    "entity_id TEXT NOT NULL, "
    "wall_ms INTEGER NOT NULL, "
    "counter INTEGER NOT NULL, "
    "device TEXT NOT NULL, "
    "PRIMARY KEY (entity, entity_id)) WITHOUT ROWID;"
    "CREATE TABLE sync_cursor ("
    "device TEXT NOT NULL, "
    "segment TEXT NOT NULL, "
    "byte_offset INTEGER NOT NULL, "
    "PRIMARY KEY (device, segment));";

constexpr std::string_view kLocalMarkers =
    "CREATE TABLE local_state ("
    "key TEXT PRIMARY KEY, "
    "value TEXT NOT NULL);";

constexpr std::string_view kAttachments =
    "CREATE TABLE attachment ("
    "id TEXT PRIMARY KEY, "
    "item_id TEXT NOT NULL, "
    "name TEXT NOT NULL, "
    "mime TEXT, "
    "size INTEGER NOT NULL DEFAULT 0, "
    "hash TEXT NOT NULL, "
    "rank TEXT NOT NULL DEFAULT '', "
    "added_at INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX attachment_by_item ON attachment (item_id);"
    "CREATE INDEX attachment_by_hash ON attachment (hash);";

// Clocks keyed by codes and packed ids (store/clock_keys.hpp); the id column has no type, so that a
// packed id stays a blob and any other id a text.
constexpr std::string_view kCompactClocks =
    "DROP TABLE field_clock;"
    "DROP TABLE tombstone;"
    "CREATE TABLE clock_device ("
    "code INTEGER PRIMARY KEY, "
    "name TEXT NOT NULL UNIQUE);"
    "CREATE TABLE field_clock ("
    "entity INTEGER NOT NULL, "
    "entity_id NOT NULL, "
    "field INTEGER NOT NULL, "
    "wall_ms INTEGER NOT NULL, "
    "counter INTEGER NOT NULL, "
    "device INTEGER NOT NULL, "
    "PRIMARY KEY (entity, entity_id, field)) WITHOUT ROWID;"
    "CREATE TABLE tombstone ("
    "entity INTEGER NOT NULL, "
    "entity_id NOT NULL, "
    "wall_ms INTEGER NOT NULL, "
    "counter INTEGER NOT NULL, "
    "device INTEGER NOT NULL, "
    "PRIMARY KEY (entity, entity_id)) WITHOUT ROWID;";

// What a shared projection keeps beside its rows about what produced them (the engine's own bytes),
// committed with them. Not a projection table: no dump, reset or replay reads it.
constexpr std::string_view kKeptOpening =
    "CREATE TABLE kept_opening ("
    "id INTEGER PRIMARY KEY CHECK (id = 0), "
    "bytes BLOB NOT NULL);";

struct SchemaStep {
  std::int64_t version;
  std::string create;
  std::string_view record_version;
};

const std::array<SchemaStep, kSchemaVersion>& steps() {
  static const std::array<SchemaStep, kSchemaVersion> all{{
      {1, join({kTablesBeforeItem, item_table_sql(), kTablesAfterItem}), "PRAGMA user_version = 1;"},
      {2, std::string(kReplayBookkeeping), "PRAGMA user_version = 2;"},
      {3, std::string(kLocalMarkers), "PRAGMA user_version = 3;"},
      {4, std::string(kAttachments), "PRAGMA user_version = 4;"},
      {5, std::string(kCompactClocks), "PRAGMA user_version = 5;"},
      {6, view_tally_schema(), "PRAGMA user_version = 6;"},
      {7, std::string(kKeptOpening), "PRAGMA user_version = 7;"},
  }};
  return all;
}

std::expected<std::int64_t, StoreError> user_version(sqlite3* db) {
  auto statement = prepare(db, "PRAGMA user_version");
  if (!statement) return std::unexpected(statement.error());
  if (sqlite3_step(statement->get()) != SQLITE_ROW) return std::unexpected(sqlite_error(db));
  return sqlite3_column_int64(statement->get(), 0);
}

std::expected<void, StoreError> run_step(sqlite3* db, const SchemaStep& step) {
  return in_transaction(db, [&]() -> std::expected<void, StoreError> {
    if (auto created = exec(db, step.create); !created) return created;
    return exec(db, step.record_version);
  });
}

constexpr std::string_view kSchemaText = "SELECT group_concat(type || ' ' || name || ' ' || ifnull(sql, ''), ';') "
                                         "FROM (SELECT * FROM sqlite_schema ORDER BY type, name)";

// Version 0 and nothing in sqlite_schema: a database just created.
constexpr std::string_view kBlankFingerprint = "0\n";

}  // namespace

std::expected<std::string, StoreError> schema_fingerprint(sqlite3* db) {
  auto version = user_version(db);
  if (!version) return std::unexpected(version.error());
  auto statement = prepare(db, kSchemaText);
  if (!statement) return std::unexpected(statement.error());
  std::string text = std::to_string(*version) + "\n";
  const int status = sqlite3_step(statement->get());
  if (status == SQLITE_ROW) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement->get(), 0));
    if (bytes != nullptr) text.append(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement->get(), 0)));
  } else if (status != SQLITE_DONE) {
    return std::unexpected(sqlite_error(db));
  }
  return text;
}

std::expected<void, StoreError> check_schema(sqlite3* db, const std::string& expected) {
  auto found = schema_fingerprint(db);
  if (!found) return std::unexpected(found.error());
  if (*found == expected) return {};
  const std::string version = found->substr(0, found->find('\n'));
  if (!expected.starts_with(version + "\n")) {
    return std::unexpected(StoreError{StoreError::Kind::Corrupt, "projection of schema " + version});
  }
  return std::unexpected(StoreError{StoreError::Kind::Corrupt, "projection of another schema"});
}

std::expected<void, StoreError> check_file_schema(sqlite3* db, const std::string& expected) {
  auto found = user_version(db);
  if (!found) return std::unexpected(found.error());
  if (*found > kSchemaVersion) {
    return std::unexpected(StoreError{StoreError::Kind::NewerSchema, {}, *found, kSchemaVersion});
  }
  auto fingerprint = schema_fingerprint(db);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  if (*fingerprint == kBlankFingerprint) return {};
  return check_schema(db, expected);
}

std::expected<void, StoreError> migrate(sqlite3* db) {
  auto found = user_version(db);
  if (!found) return std::unexpected(found.error());
  if (*found > kSchemaVersion) {
    return std::unexpected(StoreError{StoreError::Kind::NewerSchema, {}, *found, kSchemaVersion});
  }
  for (const SchemaStep& step : steps()) {
    if (step.version <= *found) continue;
    if (auto done = run_step(db, step); !done) return done;
  }
  return {};
}

}  // namespace elvarin::store
