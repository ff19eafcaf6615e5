// Small helpers for store tests: a fresh store, raw SQL for states that operations cannot produce, and
// operations built by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "store/connection.hpp"
#include "store/store.hpp"
#include "sync/journal.hpp"
#include "tests/support/store_access.hpp"

namespace elvarin::store::testing {

inline Store open_store(const StoreOptions& options = {}) {
  auto store = Store::open_in_memory(options);
  EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().message());
  return std::move(*store);
}

inline void exec_sql(Store& store, std::string_view sql) {
  auto done = exec(StoreTestAccess::database(store), sql);
  ASSERT_TRUE(done.has_value()) << done.error().message();
}

// The first column of the first row: "NULL", the integer, the text, or "no row".
inline std::string sql_value(Store& store, std::string_view sql) {
  sqlite3* db = StoreTestAccess::database(store);
  sqlite3_stmt* raw = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  Statement statement(raw);
  if (sqlite3_step(raw) != SQLITE_ROW) return "no row";
  if (sqlite3_column_type(raw, 0) == SQLITE_NULL) return "NULL";
  return reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
}

inline sync::Hlc at(std::uint64_t wall_ms, std::uint32_t counter = 0, std::string device = "dev-a") {
  return {wall_ms, counter, std::move(device)};
}

inline sync::Op set_op(std::string entity, std::string entity_id, sync::Hlc hlc, sync::Fields fields) {
  sync::Op op;
  op.device = hlc.device;
  op.id = op.device + "-1";
  op.seq = 1;
  op.hlc = std::move(hlc);
  op.entity = std::move(entity);
  op.entity_id = std::move(entity_id);
  op.change = sync::Change::set(std::move(fields));
  return op;
}

inline sync::Op delete_op(std::string entity, std::string entity_id, sync::Hlc hlc) {
  sync::Op op = set_op(std::move(entity), std::move(entity_id), std::move(hlc), {});
  op.change = sync::Change::del();
  return op;
}

// A valid version-7 id text ending in the given number.
inline std::string id_text(std::uint32_t n) {
  char text[37];
  std::snprintf(text, sizeof text, "01900000-0000-7000-8000-%012x", n);
  return text;
}

inline ApplyStats apply_ops(Store& store, const std::vector<sync::Op>& ops) {
  auto stats = store.apply_batch(ops, std::nullopt);
  EXPECT_TRUE(stats.has_value()) << (stats ? "" : stats.error().message());
  return stats.value_or(ApplyStats{});
}

inline ApplyStats apply_ops(Store& store, const sync::Op& op) { return apply_ops(store, std::vector<sync::Op>{op}); }

inline std::string dump_of(const Store& store) {
  auto text = store.dump();
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message());
  return text.value_or("");
}

// The rows of one table as the dump shows them (its header line excluded).
inline std::vector<std::string> rows_of(const Store& store, std::string_view table) {
  const std::string text = dump_of(store);
  const std::string header = "FROM " + std::string(table) + " ORDER BY";
  std::vector<std::string> rows;
  bool inside = false;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("FROM ")) {
      inside = line.starts_with(header);
    } else if (inside) {
      rows.push_back(line);
    }
  }
  return rows;
}

// The titles of a query's items, in its order; a failed query fails the test and gives none.
inline std::vector<std::string> titles(const std::expected<std::vector<model::Item>, StoreError>& items) {
  EXPECT_TRUE(items.has_value()) << (items ? "" : items.error().message());
  std::vector<std::string> names;
  if (items) {
    for (const model::Item& item : *items) names.push_back(item.title);
  }
  return names;
}

}  // namespace elvarin::store::testing
