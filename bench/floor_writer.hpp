// Inserts a final state into the projection's schema the cheapest way the design allows: one
// transaction, one prepared full-row insert per entity, one clock row per final field, one row per
// tombstone and per link that is on.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <unordered_map>
#include <vector>

#include "bench/final_state.hpp"
#include "store/connection.hpp"

namespace elvarin::bench {

struct InsertCounts {
  std::uint64_t rows = 0;  // user rows, links included
  std::uint64_t clocks = 0;
  std::uint64_t tombstones = 0;
};

class FloorWriter {
 public:
  // `db` holds the projection's schema and no user rows, and outlives the writer.
  explicit FloorWriter(sqlite3* db) : db_(db) {}

  // Everything in one transaction; the first failing statement rolls it back.
  std::expected<InsertCounts, store::StoreError> insert(const FinalState& state);

 private:
  struct RowInsert {
    store::Statement statement;
    std::vector<store::SqlValue> defaults;  // of each writable column, as the entity's seed leaves them
  };

  std::expected<void, store::StoreError> insert_entity(const EntityState& state, InsertCounts& counts);
  std::expected<void, store::StoreError> insert_link(const EntityState& state, InsertCounts& counts);
  std::expected<void, store::StoreError> insert_clock(const EntityState& state, std::string_view field,
                                                      const sync::Hlc& clock, InsertCounts& counts);
  std::expected<RowInsert*, store::StoreError> row_insert(const store::columns::Entity& entity);
  std::expected<sqlite3_stmt*, store::StoreError> prepared(store::Statement& slot, std::string_view sql);

  sqlite3* db_;
  std::unordered_map<const store::columns::Entity*, RowInsert> rows_;
  std::unordered_map<const store::columns::Link*, store::Statement> links_;
  store::Statement clock_;
  store::Statement tombstone_;
};

}  // namespace elvarin::bench
