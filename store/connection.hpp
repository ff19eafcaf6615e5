// The SQLite connection of the projection, the statements it keeps prepared, and transactions.
// Internal to the store module.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "model/expected_layout.hpp"
#include "store/device_codes.hpp"
#include "store/kept_cursors.hpp"
#include "store/search_copy.hpp"
#include "store/statement.hpp"
#include "store/store.hpp"

namespace elvarin::store {

// A value as a column holds it; the projection stores nothing but NULL, integers and texts.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;

inline constexpr std::int64_t kMaxStoredInteger = INT64_MAX;

// The stored form of an unsigned 64-bit number: the largest signed value where it does not fit.
inline std::int64_t capped(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(kMaxStoredInteger) ? kMaxStoredInteger : static_cast<std::int64_t>(value);
}

// One use of a statement: bind, step, read the current row. Dropping it resets the statement and
// clears its bindings, so two uses of the same statement must never overlap (checked in debug builds
// for the kept statements).
class Query {
 public:
  // `in_use`, when given, is the statement's flag of a use in progress, set while this one lasts.
  Query(sqlite3* db, sqlite3_stmt* statement, bool* in_use = nullptr) noexcept;
  Query(Query&& other) noexcept
      : bind_status_(other.bind_status_),
        db_(other.db_),
        statement_(std::exchange(other.statement_, nullptr)),
        in_use_(std::exchange(other.in_use_, nullptr)) {}
  Query& operator=(Query&&) = delete;
  ~Query();

  // A failed bind is reported by the next step().
  Query& bind(int index, std::string_view text);
  Query& bind(int index, std::int64_t number);
  Query& bind_value(int index, const SqlValue& value);
  Query& bind(const char* name, std::string_view text);
  Query& bind(const char* name, std::int64_t number);
  Query& bind_blob(int index, std::string_view bytes);

  // True on a row, false once the statement is done.
  std::expected<bool, StoreError> step();
  // Steps a statement that returns no rows to its end.
  std::expected<void, StoreError> run();

  // Readers of the current row. A value of another SQL type than the one asked for is a Sqlite error;
  // a text view lasts until the next step. A column that may be NULL is asked `is_null` first: an
  // expected holding a trivially copyable optional is what libc++ 16 lays out wrongly
  // (model/expected_layout.hpp).
  bool is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::expected<std::string_view, StoreError> text(int column) const;
  std::expected<std::int64_t, StoreError> integer(int column) const;
  // A blob (or a text, read as its bytes); the view lasts until the next step.
  std::expected<std::string_view, StoreError> blob(int column) const;
  std::expected<SqlValue, StoreError> value(int column) const;
  int column_count() const { return sqlite3_column_count(statement_); }
  std::string_view column_name(int column) const {
    const char* name = sqlite3_column_name(statement_, column);
    return name == nullptr ? std::string_view() : std::string_view(name);
  }

 private:
  StoreError type_error(int column) const;
  void note_bind(int status);
  // The index of the parameter `name`, or 0 after noting the failure.
  int parameter_index(const char* name);

  int bind_status_ = SQLITE_OK;  // first, so that a Query ends without padding
  sqlite3* db_;
  sqlite3_stmt* statement_;
  bool* in_use_;
};
static_assert(model::fits_in_expected<Query>, "tail padding: see model/expected_layout.hpp");

class ReplayState;
struct ReplayStateDelete {
  void operator()(ReplayState* state) const;
};

struct Store::Connection {
  // Declared before the statements so that they are finalized first.
  Database db;
  // Keyed by the address of the SQL text. Every text the store runs is one of its own constants or is
  // composed once from them and kept for the life of the program, so one address names one statement.
  struct KeptStatement {
    Statement statement;
    bool in_use = false;
  };
  std::unordered_map<const char*, KeptStatement> kept;
  // Set between begin_replay and finish_replay: the operations resolved so far, not yet written.
  std::unique_ptr<ReplayState, ReplayStateDelete> replay;
  // StoreOptions::replay_in_memory.
  bool replay_in_memory = true;
  KeptCursors cursors;
  SearchCopy search;  // kept current by the update hook that open_in_memory installs
  DeviceCodes devices;
  // A shared projection (open_shared): other connections change it too, which no hook of this one
  // shows; `PRAGMA data_version` as last read tells, at the start of each turn of writing.
  bool shared = false;
  std::int64_t seen_data_version = -1;

  // Drops what is kept beside the tables (cursors, the search copy), to be built again from them,
  // and moves the version: after changes that no count of changed rows or update hook shows.
  void forget_derived() {
    cursors.forget();
    search.forget();
    devices.forget();
  }

  // The kept statement for `sql`, prepared on first use.
  std::expected<Query, StoreError> query(std::string_view sql);
};

// Gives a new connection the store's settings, schema (brought up to date), functions and hooks.
std::expected<void, StoreError> set_up_connection(Store::Connection& connection);

// The connection behind `store`.
Store::Connection& connection_of(const Store& store);

// "BEGIN DEFERRED" on creation, or nothing inside a turn of writing, which then commits it; dropped
// without a successful commit while the connection is inside a transaction, it rolls back (the whole
// turn, inside one) and ignores a failure of the rollback.
class Transaction {
 public:
  static std::expected<Transaction, StoreError> begin(sqlite3* db);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)), nested_(other.nested_) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  std::expected<void, StoreError> commit();

 private:
  Transaction(sqlite3* db, bool nested) : db_(db), nested_(nested) {}
  sqlite3* db_;
  bool nested_;
};

// Runs `body` (returning std::expected<T, StoreError>) in one transaction: committed when it succeeds,
// rolled back when it or the commit fails, the first error returned.
template <class Body>
auto in_transaction(sqlite3* db, Body&& body) -> decltype(body()) {
  auto transaction = Transaction::begin(db);
  if (!transaction) return std::unexpected(transaction.error());
  auto result = body();
  if (!result) return result;
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return result;
}

}  // namespace elvarin::store
