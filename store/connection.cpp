#include "store/connection.hpp"

#include <cassert>
#include <string>

namespace elvarin::store {

namespace {

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

std::string_view text_of(sqlite3_stmt* statement, int column) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

}  // namespace

Query::Query(sqlite3* db, sqlite3_stmt* statement, bool* in_use) noexcept
    : db_(db), statement_(statement), in_use_(in_use) {
  if (in_use_ == nullptr) return;
  assert(!*in_use_ && "a use of this kept statement is still in progress");
  *in_use_ = true;
}

Query::~Query() {
  if (statement_ == nullptr) return;
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  if (in_use_ != nullptr) *in_use_ = false;
}

void Query::note_bind(int status) {
  if (bind_status_ == SQLITE_OK) bind_status_ = status;
}

Query& Query::bind(int index, std::string_view text) {
  note_bind(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Query& Query::bind(int index, std::int64_t number) {
  note_bind(sqlite3_bind_int64(statement_, index, number));
  return *this;
}

Query& Query::bind_value(int index, const SqlValue& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return bind(index, *number);
  if (const auto* text = std::get_if<std::string>(&value)) return bind(index, std::string_view(*text));
  note_bind(sqlite3_bind_null(statement_, index));
  return *this;
}

Query& Query::bind_blob(int index, std::string_view bytes) {
  // SQLite binds NULL for a null pointer, which an empty view may have.
  note_bind(sqlite3_bind_blob64(statement_, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

int Query::parameter_index(const char* name) {
  const int index = sqlite3_bind_parameter_index(statement_, name);
  if (index == 0) note_bind(SQLITE_RANGE);
  return index;
}

Query& Query::bind(const char* name, std::string_view text) {
  if (const int index = parameter_index(name); index != 0) bind(index, text);
  return *this;
}

Query& Query::bind(const char* name, std::int64_t number) {
  if (const int index = parameter_index(name); index != 0) bind(index, number);
  return *this;
}

std::expected<bool, StoreError> Query::step() {
  if (bind_status_ != SQLITE_OK)
    return std::unexpected(StoreError{StoreError::Kind::Sqlite, sqlite3_errstr(bind_status_)});
  const int status = sqlite3_step(statement_);
  if (status == SQLITE_ROW) return true;
  if (status == SQLITE_DONE) return false;
  return std::unexpected(sqlite_error(db_));
}

std::expected<void, StoreError> Query::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

StoreError Query::type_error(int column) const {
  return {StoreError::Kind::Sqlite, "invalid column type " +
                                        std::string(type_name(sqlite3_column_type(statement_, column))) + " at index " +
                                        std::to_string(column) + ", name: " + std::string(column_name(column))};
}

std::expected<std::string_view, StoreError> Query::text(int column) const {
  if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) return std::unexpected(type_error(column));
  return text_of(statement_, column);
}

std::expected<std::int64_t, StoreError> Query::integer(int column) const {
  if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return std::unexpected(type_error(column));
  return sqlite3_column_int64(statement_, column);
}

std::expected<std::string_view, StoreError> Query::blob(int column) const {
  const int type = sqlite3_column_type(statement_, column);
  if (type != SQLITE_BLOB && type != SQLITE_TEXT) return std::unexpected(type_error(column));
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  return std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::expected<SqlValue, StoreError> Query::value(int column) const {
  switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_NULL: return SqlValue(nullptr);
    case SQLITE_INTEGER: return SqlValue(sqlite3_column_int64(statement_, column));
    case SQLITE_TEXT: return SqlValue(std::string(text_of(statement_, column)));
    default: return std::unexpected(type_error(column));
  }
}

std::expected<Query, StoreError> Store::Connection::query(std::string_view sql) {
  auto found = kept.find(sql.data());
  if (found == kept.end()) {
    auto statement = prepare(db.get(), sql, SQLITE_PREPARE_PERSISTENT);
    if (!statement) return std::unexpected(statement.error());
    found = kept.emplace(sql.data(), KeptStatement{std::move(*statement)}).first;
  }
  return Query(db.get(), found->second.statement.get(), &found->second.in_use);
}

std::expected<Transaction, StoreError> Transaction::begin(sqlite3* db) {
  // Inside a turn of writing (Store::WriteTurn) a transaction is part of the turn.
  const bool nested = sqlite3_get_autocommit(db) == 0;
  if (!nested) {
    if (auto begun = exec(db, "BEGIN DEFERRED"); !begun) return std::unexpected(begun.error());
  }
  return Transaction(db, nested);
}

std::expected<void, StoreError> Transaction::commit() {
  if (!nested_) {
    if (auto committed = exec(db_, "COMMIT"); !committed) return committed;
  }
  db_ = nullptr;
  return {};
}

// A failure inside a turn rolls the whole turn back: rolled back to a savepoint, the turn would go on
// with what the connection keeps beside the tables (device codes, read positions) taken from rows
// that are gone, since only a whole rollback reaches the rollback hook.
Transaction::~Transaction() {
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) (void)exec(db_, "ROLLBACK");
}

}  // namespace elvarin::store
