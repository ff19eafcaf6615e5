// SQLite handles as owned resources, and preparing and running SQL text: what every part of the
// store that talks to SQLite shares. Internal to the store module.
#pragma once

#include <sqlite3.h>

#include <expected>
#include <memory>
#include <string_view>

#include "store/store.hpp"

namespace elvarin::store {

// The connection's current failure as a Sqlite error.
StoreError sqlite_error(sqlite3* db);

struct DatabaseClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseClose>;

struct StatementFinalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

// The first statement of `sql`, prepared with SQLite's `flags` (SQLITE_PREPARE_*); a null Statement
// when `sql` holds only white space or a comment. Fails with Sqlite.
std::expected<Statement, StoreError> prepare(sqlite3* db, std::string_view sql, unsigned flags = 0);

// Runs SQL text of one or more statements that bind nothing, stopping at the first failure.
std::expected<void, StoreError> exec(sqlite3* db, std::string_view sql);

}  // namespace elvarin::store
