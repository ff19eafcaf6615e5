/*
 * Prepares SQL text and runs scripts of several statements, turning SQLite's failures into
 * StoreError. Both public functions go through one helper, which can also report where the first
 * statement ended; exec uses that to walk through a script.
 */
#include "store/statement.hpp"

namespace elvarin::store {

StoreError sqlite_error(sqlite3* db) { return {StoreError::Kind::Sqlite, sqlite3_errmsg(db)}; }

namespace {

std::expected<Statement, StoreError> prepare_first(sqlite3* db, std::string_view sql, unsigned flags,
                                                   const char** tail) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &raw, tail) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(sqlite_error(db));
  }
  return Statement(raw);
}

}  // namespace

std::expected<Statement, StoreError> prepare(sqlite3* db, std::string_view sql, unsigned flags) {
  return prepare_first(db, sql, flags, nullptr);
}

std::expected<void, StoreError> exec(sqlite3* db, std::string_view sql) {
  while (!sql.empty()) {
    const char* tail = nullptr;
    auto statement = prepare_first(db, sql, 0, &tail);
    if (!statement) return std::unexpected(statement.error());
    // The tail points into the text of sql itself, so the difference is the length consumed: after
    // the first statement of "A;B" it is 2, and "B" is left.
    sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
    if (!*statement) continue;  // only white space or a comment was left
    // Rows that a statement yields are stepped over and dropped, since a statement has finished
    // its work once it reports SQLITE_DONE.
    int status = SQLITE_ROW;
    while (status == SQLITE_ROW) status = sqlite3_step(statement->get());
    if (status != SQLITE_DONE) return std::unexpected(sqlite_error(db));
  }
  return {};
}

}  // namespace elvarin::store
