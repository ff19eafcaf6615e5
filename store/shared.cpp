// The shared projection: one database file per library in this machine's cache folder, opened in
// place by every process serving that library, each writing in turns.
#include <sqlite3.h>

#include <string>

#include "store/connection.hpp"
#include "store/schema.hpp"

namespace elvarin::store {
namespace {

// Readers take pages from the file's memory map, which every process shares with the system's file
// cache; the connection's own page cache then only holds what a turn of writing changes. The write-
// ahead log is cut back after each checkpoint, so a full copy into the file leaves no log its size.
constexpr std::string_view kSharedSettings =
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA cache_size = -8192;"
    "PRAGMA mmap_size = 4294967296;"
    "PRAGMA journal_size_limit = 67108864;";

constexpr std::string_view kDataVersion = "PRAGMA data_version";
constexpr std::string_view kQuickCheck = "PRAGMA quick_check(1)";
constexpr std::string_view kSelectKeptOpening = "SELECT bytes FROM kept_opening WHERE id = 0";
constexpr std::string_view kHasKeptOpening = "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'kept_opening'";
constexpr std::string_view kReplaceKeptOpening = "INSERT OR REPLACE INTO kept_opening (id, bytes) VALUES (0, ?1)";

// Switching the log mode takes the file's lock without SQLite's busy handler, so another process that
// switches it at the same moment makes it fail at once: tried again for as long as a writer waits.
std::expected<void, StoreError> use_write_ahead_log(sqlite3* db, std::chrono::milliseconds busy_wait) {
  constexpr int kPauseMs = 5;
  for (std::int64_t waited = 0;; waited += kPauseMs) {
    auto statement = prepare(db, "PRAGMA journal_mode = WAL");
    if (!statement) return std::unexpected(statement.error());
    const int status = sqlite3_step(statement->get());
    if (status == SQLITE_ROW) {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement->get(), 0));
      const std::string mode = bytes == nullptr ? "" : bytes;
      if (mode == "wal") return {};
      return std::unexpected(StoreError{StoreError::Kind::Sqlite, "journal mode " + mode});
    }
    if ((status & 0xff) != SQLITE_BUSY || waited >= busy_wait.count()) return std::unexpected(sqlite_error(db));
    statement->reset();
    sqlite3_sleep(kPauseMs);
  }
}

std::expected<std::int64_t, StoreError> data_version(Store::Connection& connection) {
  auto query = connection.query(kDataVersion);
  if (!query) return std::unexpected(query.error());
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(sqlite_error(connection.db.get()));
  return query->integer(0);
}

}  // namespace

std::expected<Store, StoreError> Store::open_shared(const std::filesystem::path& file,
                                                    std::chrono::milliseconds busy_wait) {
  // What this build creates, to compare the file's schema with.
  auto fresh = open_in_memory();
  if (!fresh) return std::unexpected(fresh.error());
  auto expected = schema_fingerprint(fresh->connection_->db.get());
  if (!expected) return std::unexpected(expected.error());

  auto connection = std::make_unique<Connection>();
  connection->shared = true;
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(file.c_str(), &raw,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                         SQLITE_OPEN_NOFOLLOW,
                                     nullptr);
  connection->db.reset(raw);
  if (opened != SQLITE_OK) {
    if (raw == nullptr) return std::unexpected(StoreError{StoreError::Kind::Sqlite, sqlite3_errstr(opened)});
    return std::unexpected(sqlite_error(raw));
  }
  sqlite3_busy_timeout(raw, static_cast<int>(busy_wait.count()));
  // A file of anything else is left as it was found: the log mode, set next, would already change it.
  if (auto checked = check_file_schema(raw, *expected); !checked) return std::unexpected(checked.error());
  if (auto logged = use_write_ahead_log(raw, busy_wait); !logged) return std::unexpected(logged.error());
  if (auto set = exec(raw, kSharedSettings); !set) return std::unexpected(set.error());

  // Two processes may create the schema of a new file at once: one does, the other finds it done.
  // Nothing but that creation can change the schema: checked again, the file gets no other one.
  if (auto begun = exec(raw, "BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  auto ready = set_up_connection(*connection);
  if (ready) ready = check_schema(raw, *expected);
  if (ready) ready = exec(raw, "COMMIT");
  if (!ready) {
    (void)exec(raw, "ROLLBACK");
    return std::unexpected(ready.error());
  }
  return Store(std::move(connection));
}

bool Store::shared() const { return connection_->shared; }

std::expected<Store::WriteTurn, StoreError> Store::begin_write_turn() {
  Connection& connection = *connection_;
  sqlite3* db = connection.db.get();
  // Immediate: two processes that both read first and then wanted to write could not both go on.
  if (auto begun = exec(db, connection.shared ? "BEGIN IMMEDIATE" : "BEGIN"); !begun) {
    return std::unexpected(begun.error());
  }
  bool others_wrote = false;
  if (connection.shared) {
    auto version = data_version(connection);
    if (!version) {
      (void)exec(db, "ROLLBACK");
      return std::unexpected(version.error());
    }
    others_wrote = *version != connection.seen_data_version;
    connection.seen_data_version = *version;
    if (others_wrote) connection.forget_derived();
  }
  return WriteTurn(db, others_wrote);
}

std::expected<void, StoreError> Store::WriteTurn::commit() {
  if (auto committed = exec(db_, "COMMIT"); !committed) return committed;
  db_ = nullptr;
  return {};
}

Store::WriteTurn::~WriteTurn() {
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) (void)exec(db_, "ROLLBACK");
}

std::expected<std::optional<std::string>, StoreError> Store::kept_opening() const {
  auto query = connection_->query(kSelectKeptOpening);
  if (!query) return std::unexpected(query.error());
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto bytes = query->blob(0);
  if (!bytes) return std::unexpected(bytes.error());
  return std::string(*bytes);
}

std::expected<void, StoreError> Store::keep_opening(std::string_view bytes) {
  auto query = connection_->query(kReplaceKeptOpening);
  if (!query) return std::unexpected(query.error());
  query->bind_blob(1, bytes);
  return query->run();
}

std::expected<std::optional<std::string>, StoreError> Store::kept_opening_in(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  // Opened as a writer though it only reads: closing last, a writer takes away the log and index files
  // that reading a file of the write-ahead log makes, where a reader would leave them, and they tell
  // whoever clears the cache folder that a process still uses the file.
  const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  Database db(raw);
  if (opened != SQLITE_OK) {
    if (raw == nullptr) return std::unexpected(StoreError{StoreError::Kind::Sqlite, sqlite3_errstr(opened)});
    return std::unexpected(sqlite_error(raw));
  }
  // The projection of an older build has no such table: it keeps none.
  auto table = prepare(raw, kHasKeptOpening);
  if (!table) return std::unexpected(table.error());
  const int found = sqlite3_step(table->get());
  if (found == SQLITE_DONE) return std::nullopt;
  if (found != SQLITE_ROW) return std::unexpected(sqlite_error(raw));
  auto statement = prepare(raw, kSelectKeptOpening);
  if (!statement) return std::unexpected(statement.error());
  const int status = sqlite3_step(statement->get());
  if (status == SQLITE_DONE) return std::nullopt;
  if (status != SQLITE_ROW) return std::unexpected(sqlite_error(raw));
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement->get(), 0));
  return std::string(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement->get(), 0)));
}

std::expected<void, StoreError> Store::check_every_page() const {
  auto query = connection_->query(kQuickCheck);
  if (!query) return std::unexpected(query.error());
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  auto found = *row ? query->text(0) : std::expected<std::string_view, StoreError>(std::string_view());
  if (!found) return std::unexpected(found.error());
  if (*found != "ok") return std::unexpected(StoreError{StoreError::Kind::Corrupt, std::string(*found)});
  return {};
}

std::expected<void, StoreError> Store::copy_into(Store& target) const {
  sqlite3* to = target.connection_->db.get();
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", connection_->db.get(), "main");
  if (backup == nullptr) return std::unexpected(sqlite_error(to));
  // The destination's busy handler waits for another process's turn; one more try covers a turn
  // that began just as that wait ended.
  int status = sqlite3_backup_step(backup, -1);
  if (status == SQLITE_BUSY || status == SQLITE_LOCKED) status = sqlite3_backup_step(backup, -1);
  const int finished = sqlite3_backup_finish(backup);
  if (status != SQLITE_DONE) return std::unexpected(StoreError{StoreError::Kind::Sqlite, sqlite3_errstr(status)});
  if (finished != SQLITE_OK) return std::unexpected(sqlite_error(to));
  // The tables were replaced whole, past the update hook.
  target.connection_->forget_derived();
  // The log now holds the whole copy: move it into the file and cut the log back. Readers of another
  // process may hold it up; the next checkpoint then does it.
  (void)sqlite3_wal_checkpoint_v2(to, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  // The copy went through the page cache, which readers of the memory map no longer need.
  (void)sqlite3_db_release_memory(to);
  return {};
}

}  // namespace elvarin::store
