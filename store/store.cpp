#include "store/store.hpp"

#include <cstring>
#include <string>
#include <utility>

#include "store/access_paths.hpp"
#include "store/clock_keys.hpp"
#include "store/connection.hpp"
#include "store/replay_state.hpp"
#include "store/schema.hpp"
#include "store/sql_text.hpp"

namespace elvarin::store {

namespace {

constexpr std::string_view kForeignKeysOff = "PRAGMA foreign_keys = OFF;";

constexpr std::string_view kCountContent =
    "SELECT (SELECT COUNT(*) FROM item) + (SELECT COUNT(*) FROM domain) + (SELECT COUNT(*) FROM label) + "
    "(SELECT COUNT(*) FROM sync_cursor)";

// Foreign keys are off, so the order does not matter.
const std::string& empty_every_table() {
  static const std::string sql = [] {
    std::string text;
    for (const Table& table : kTables) text += join({"DELETE FROM ", table.name, ";"});
    return text;
  }();
  return sql;
}

constexpr std::string_view kSelectCursor = "SELECT byte_offset FROM sync_cursor WHERE device = ?1 AND segment = ?2";

constexpr std::string_view kPageCount = "PRAGMA page_count";
constexpr std::string_view kPageSize = "PRAGMA page_size";

std::expected<std::int64_t, StoreError> single_integer(Store::Connection& connection, std::string_view sql) {
  auto query = connection.query(sql);
  if (!query) return std::unexpected(query.error());
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return 0;
  return query->integer(0);
}

std::expected<std::uint64_t, StoreError> stored_cursor(Store::Connection& connection, std::string_view device,
                                                       std::string_view segment) {
  auto query = connection.query(kSelectCursor);
  if (!query) return std::unexpected(query.error());
  query->bind(1, device).bind(2, segment);
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return 0;
  auto offset = query->integer(0);
  if (!offset) return std::unexpected(offset.error());
  return *offset < 0 ? 0 : static_cast<std::uint64_t>(*offset);
}

// Every change of an `item` row reaches the search copy, every change of a read position the kept
// positions.
void on_row_change(void* connection, int, const char* database, const char* table, sqlite3_int64 rowid) {
  if (std::strcmp(database, "main") != 0) return;
  auto& changed = *static_cast<Store::Connection*>(connection);
  if (std::strcmp(table, "item") == 0) changed.search.row_changed(rowid);
  if (std::strcmp(table, "sync_cursor") == 0) changed.cursors.forget_positions();
}

// A rollback may take back device codes given in its transaction, and rows that the search copy took
// in when it was built or brought up to date inside it (the update hook shows no row rolled back).
void on_rollback(void* connection) {
  auto& rolled_back = *static_cast<Store::Connection*>(connection);
  rolled_back.cursors.forget_positions();
  rolled_back.devices.forget();
  rolled_back.search.forget();
}

}  // namespace

std::string StoreError::message() const {
  switch (kind) {
    case Kind::Sqlite: return "SQLite error: " + text;
    case Kind::NewerSchema:
      return "schema " + std::to_string(found) + " is newer than the supported schema (" + std::to_string(supported) +
             ")";
    case Kind::Corrupt: return "unreadable data: " + text;
  }
  return text;
}

Store::Store(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

Store::Connection& connection_of(const Store& store) { return *store.connection_; }

std::expected<void, StoreError> set_up_connection(Store::Connection& connection) {
  sqlite3* db = connection.db.get();
  if (auto off = exec(db, kForeignKeysOff); !off) return std::unexpected(off.error());
  if (auto migrated = migrate(db); !migrated) return std::unexpected(migrated.error());
  if (auto added = add_access_paths(db); !added) return std::unexpected(added.error());
  if (auto added = add_clock_key_functions(db); !added) return std::unexpected(added.error());
  sqlite3_update_hook(db, on_row_change, &connection);
  sqlite3_rollback_hook(db, on_rollback, &connection);
  return {};
}

std::expected<Store, StoreError> Store::open_in_memory(const StoreOptions& options) {
  auto connection = std::make_unique<Connection>();
  connection->replay_in_memory = options.replay_in_memory;
  sqlite3* raw = nullptr;
  // The connection is never shared between threads, so SQLite's own locking would only cost time.
  const int opened =
      sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  connection->db.reset(raw);
  if (opened != SQLITE_OK) {
    if (raw == nullptr) return std::unexpected(StoreError{StoreError::Kind::Sqlite, sqlite3_errstr(opened)});
    return std::unexpected(sqlite_error(raw));
  }
  if (auto set_up = set_up_connection(*connection); !set_up) return std::unexpected(set_up.error());
  return Store(std::move(connection));
}

std::expected<bool, StoreError> Store::has_content() const {
  auto count = single_integer(*connection_, kCountContent);
  if (!count) return std::unexpected(count.error());
  return *count > 0;
}

std::expected<void, StoreError> Store::reset_projection() {
  sqlite3* db = connection_->db.get();
  auto emptied = in_transaction(db, [&] { return exec(db, empty_every_table()); });
  // A table emptied whole shows no row to the update hook.
  connection_->search.forget();
  connection_->cursors.forget_positions();
  if (emptied && connection_->replay) connection_->replay.reset(new ReplayState());
  return emptied;
}

std::expected<std::uint64_t, StoreError> Store::cursor(std::string_view device, std::string_view segment) const {
  Connection& connection = *connection_;
  return connection.cursors.remember(device, segment, [&] { return stored_cursor(connection, device, segment); });
}

std::uint64_t Store::version() const { return connection_->cursors.epoch(connection_->db.get()); }

std::expected<std::uint64_t, StoreError> Store::size_bytes() const {
  auto pages = single_integer(*connection_, kPageCount);
  if (!pages) return std::unexpected(pages.error());
  auto page_size = single_integer(*connection_, kPageSize);
  if (!page_size) return std::unexpected(page_size.error());
  if (*pages <= 0 || *page_size <= 0) return 0;
  return static_cast<std::uint64_t>(*pages) * static_cast<std::uint64_t>(*page_size);
}

}  // namespace elvarin::store
