#include <string>
#include <string_view>
#include <vector>

#include "store/connection.hpp"
#include "store/replay_state.hpp"
#include "store/replay_writer.hpp"
#include "store/schema.hpp"
#include "store/sql_text.hpp"
#include "store/store.hpp"

namespace elvarin::store {

namespace {

// Cursors and markers may be there already: they only say where reading resumes, and the replay
// writes them as it goes.
// Built once; the statement cache relies on the text never moving.
const std::string& holds_rows_sql() {
  static const std::string sql = [] {
    std::string text = "SELECT 0";
    for (const Table& table : kTables) {
      if (table.replayed) text += join({" OR EXISTS (SELECT 1 FROM ", table.name, ")"});
    }
    return text;
  }();
  return sql;
}

std::expected<bool, StoreError> holds_rows(Store::Connection& connection) {
  auto query = connection.query(holds_rows_sql());
  if (!query) return std::unexpected(query.error());
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  auto holds = query->integer(0);
  if (!holds) return std::unexpected(holds.error());
  return *holds != 0;
}

// Built again once the rows are in: one sort per index instead of an insert into it per row, and no
// trigger at every row (the writer counts the view tally itself).
constexpr std::string_view kDerivedObjects =
    "SELECT type, name, sql FROM sqlite_master WHERE type IN ('index', 'trigger') AND sql IS NOT NULL ORDER BY name";

struct Derived {
  std::string type;
  std::string name;
  std::string create_sql;
};

std::expected<std::vector<Derived>, StoreError> derived_objects(sqlite3* db) {
  auto statement = prepare(db, kDerivedObjects);
  if (!statement) return std::unexpected(statement.error());
  std::vector<Derived> objects;
  Query rows(db, statement->get());
  for (;;) {
    auto row = rows.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return objects;
    auto type = rows.text(0);
    if (!type) return std::unexpected(type.error());
    auto name = rows.text(1);
    if (!name) return std::unexpected(name.error());
    auto sql = rows.text(2);
    if (!sql) return std::unexpected(sql.error());
    objects.push_back({std::string(*type), std::string(*name), std::string(*sql)});
  }
}

// The resolver has already kept every value to its column's type and choices, so the CHECK
// constraints would only test them again; on again whatever way the write ends.
class ChecksSkipped {
 public:
  explicit ChecksSkipped(sqlite3* db) : db_(db) { (void)exec(db_, "PRAGMA ignore_check_constraints = ON"); }
  ChecksSkipped(const ChecksSkipped&) = delete;
  ChecksSkipped& operator=(const ChecksSkipped&) = delete;
  ~ChecksSkipped() { (void)exec(db_, "PRAGMA ignore_check_constraints = OFF"); }

 private:
  sqlite3* db_;
};

// Every row and clock, written into tables without their secondary indexes and triggers, which are
// then created again from their own text: the schema ends as it began.
std::expected<void, StoreError> write_in_bulk(Store::Connection& connection) {
  sqlite3* db = connection.db.get();
  auto derived = derived_objects(db);
  if (!derived) return std::unexpected(derived.error());
  for (const Derived& object : *derived) {
    const std::string kind = object.type == "index" ? "INDEX" : "TRIGGER";
    if (auto dropped = exec(db, join({"DROP ", kind, " \"", object.name, "\""})); !dropped) return dropped;
  }
  {
    ChecksSkipped skipped(db);
    if (auto written = write_replay(connection, *connection.replay); !written) return written;
  }
  for (const Derived& object : *derived) {
    if (auto created = exec(db, object.create_sql); !created) return created;
  }
  return {};
}

}  // namespace

void ReplayStateDelete::operator()(ReplayState* state) const { delete state; }

std::expected<void, StoreError> Store::begin_replay() {
  Connection& connection = *connection_;
  if (connection.replay || !connection.replay_in_memory) return {};
  auto holds = holds_rows(connection);
  if (!holds) return std::unexpected(holds.error());
  if (!*holds) connection.replay.reset(new ReplayState());
  return {};
}

std::expected<void, StoreError> Store::finish_replay() {
  Connection& connection = *connection_;
  if (!connection.replay) return {};
  auto written = in_transaction(connection.db.get(), [&] { return write_in_bulk(connection); });
  connection.replay.reset();
  return written;
}

}  // namespace elvarin::store
