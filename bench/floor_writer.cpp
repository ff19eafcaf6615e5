/*
 * Turns a FinalState into rows inside one transaction. insert walks the entities in key order and
 * sends each to insert_link or insert_entity, and both record the clocks of their winning fields
 * through insert_clock. Statements are prepared once and kept in the writer's slots; for an entity
 * type, row_insert also keeps the default values that fill the columns nobody wrote. Errors travel
 * up unchanged through each level to the transaction, and the counts reach the caller only on
 * success.
 */
#include "bench/floor_writer.hpp"

#include <algorithm>
#include <string>
#include <tuple>

namespace elvarin::bench {
namespace {

using store::Query;
using store::StoreError;

// Wall time, counter and device must stay adjacent and in this order, because bind_clock binds
// them as three consecutive parameters, here from ?4.
constexpr std::string_view kInsertClock =
    "INSERT INTO field_clock (entity, entity_id, field, wall_ms, counter, device) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kInsertTombstone =
    "INSERT INTO tombstone (entity, entity_id, wall_ms, counter, device) VALUES (?1, ?2, ?3, ?4, ?5)";
// Never a real id: the seeded row that gives the defaults is removed again at once.
constexpr std::string_view kDefaultsProbeId = "defaults-probe";

// The id takes ?1 and column i takes ?(i + 2), so three columns give VALUES (?1, ?2, ?3, ?4).
// insert_entity binds by the same rule.
std::string full_row_sql(const store::columns::Entity& entity) {
  std::string sql = "INSERT INTO " + std::string(entity.table) + " (" + std::string(entity.id_column);
  std::string values = "?1";
  for (std::size_t i = 0; i < entity.columns.size(); ++i) {
    sql += ", " + std::string(entity.columns[i].name);
    values += ", ?" + std::to_string(i + 2);
  }
  return sql + ") VALUES (" + values + ")";
}

// Fills parameters first to first + 2: 3 to 5 for a tombstone, 4 to 6 for a field clock. Returns
// the same query so that the caller can run it.
Query& bind_clock(Query& query, int first, const sync::Hlc& clock) {
  return query.bind(first, store::capped(clock.wall_ms))
      .bind(first + 1, std::int64_t{clock.counter})
      .bind(first + 2, clock.device);
}

// Splits at the first colon, so "a:b:c" gives "a" and "b:c". FinalState admits no link id without
// a colon. Both views point into the id's own text.
std::pair<std::string_view, std::string_view> split_link_id(std::string_view id) {
  const std::size_t colon = id.find(':');
  return {id.substr(0, colon), id.substr(colon + 1)};
}

// B-trees take rows fastest in key order: entities by (entity, id), as the clocks' primary key runs.
std::vector<const EntityState*> in_key_order(const FinalState& state) {
  // The pointers lead into the state's map, so they hold only while the state is left unchanged.
  std::vector<const EntityState*> order;
  order.reserve(state.entities().size());
  for (const auto& entry : state.entities()) order.push_back(&entry.second);
  std::ranges::sort(order, [](const EntityState* a, const EntityState* b) {
    return std::tie(a->entity_name, a->entity_id) < std::tie(b->entity_name, b->entity_id);
  });
  return order;
}

}  // namespace

std::expected<InsertCounts, StoreError> FloorWriter::insert(const FinalState& state) {
  return store::in_transaction(db_, [&]() -> std::expected<InsertCounts, StoreError> {
    InsertCounts counts;
    for (const EntityState* entity : in_key_order(state)) {
      auto inserted = entity->link != nullptr ? insert_link(*entity, counts) : insert_entity(*entity, counts);
      if (!inserted) return std::unexpected(inserted.error());
    }
    return counts;
  });
}

std::expected<void, StoreError> FloorWriter::insert_entity(const EntityState& state, InsertCounts& counts) {
  // A tombstone doesn't rule out a row: fields that outlived the delete are still inserted below,
  // next to it.
  if (state.tombstone != nullptr) {
    auto statement = prepared(tombstone_, kInsertTombstone);
    if (!statement) return std::unexpected(statement.error());
    Query query(db_, *statement);
    query.bind(1, state.entity_name).bind(2, state.entity_id);
    if (auto done = bind_clock(query, 3, *state.tombstone).run(); !done) return done;
    ++counts.tombstones;
  }
  // With no winning field there is nothing to insert, and a deleted entity leaves just its
  // tombstone.
  if (state.fields.empty()) return {};

  auto insert = row_insert(*state.entity);
  if (!insert) return std::unexpected(insert.error());
  // A copy, since the cached defaults serve every later entity of this type.
  std::vector<store::SqlValue> row = (*insert)->defaults;
  for (const FieldWinner& field : state.fields) {
    // The column's position is its distance from the start of the entity's column array, which
    // works because the winner points into that array. The third column gives 2, and row[2] is
    // bound to ?4 below.
    row[static_cast<std::size_t>(field.column - state.entity->columns.data())] = field.value;
  }
  Query query(db_, (*insert)->statement.get());
  query.bind(1, state.entity_id);
  for (std::size_t i = 0; i < row.size(); ++i) query.bind_value(static_cast<int>(i + 2), row[i]);
  if (auto done = query.run(); !done) return done;
  ++counts.rows;

  // Only written fields get a clock; columns filled from the defaults have none.
  for (const FieldWinner& field : state.fields) {
    if (auto done = insert_clock(state, field.column->name, *field.clock, counts); !done) return done;
  }
  return {};
}

std::expected<void, StoreError> FloorWriter::insert_link(const EntityState& state, InsertCounts& counts) {
  if (state.fields.empty()) return {};
  const FieldWinner& on = state.fields.front();
  // A link that is off gets no row, but its clock is still recorded below. apply_link stores the
  // flag as a 64-bit integer, so std::get finds that type.
  if (std::get<std::int64_t>(on.value) == 1) {
    auto statement = prepared(links_[state.link], state.link->insert_sql);
    if (!statement) return std::unexpected(statement.error());
    const auto [left, right] = split_link_id(state.entity_id);
    Query query(db_, *statement);
    if (auto done = query.bind(1, left).bind(2, right).run(); !done) return done;
    ++counts.rows;
  }
  return insert_clock(state, store::columns::kLinkField, *on.clock, counts);
}

std::expected<void, StoreError> FloorWriter::insert_clock(const EntityState& state, std::string_view field,
                                                          const sync::Hlc& clock, InsertCounts& counts) {
  auto statement = prepared(clock_, kInsertClock);
  if (!statement) return std::unexpected(statement.error());
  Query query(db_, *statement);
  query.bind(1, state.entity_name).bind(2, state.entity_id).bind(3, field);
  if (auto done = bind_clock(query, 4, clock).run(); !done) return done;
  ++counts.clocks;
  return {};
}

// Prepared on first use, with the defaults read from a row that the entity's seed statement creates.
std::expected<FloorWriter::RowInsert*, StoreError> FloorWriter::row_insert(const store::columns::Entity& entity) {
  auto found = rows_.find(&entity);
  if (found != rows_.end()) return &found->second;

  // Built aside and moved into rows_ only at the end, so a failure on the way leaves no
  // half-filled entry for the next call to find.
  RowInsert insert;
  if (auto statement = prepared(insert.statement, full_row_sql(entity)); !statement) {
    return std::unexpected(statement.error());
  }
  store::Statement seed;
  store::Statement select;
  store::Statement remove;
  std::string select_sql = "SELECT ";
  for (std::size_t i = 0; i < entity.columns.size(); ++i) {
    select_sql += (i == 0 ? "" : ", ") + std::string(entity.columns[i].name);
  }
  select_sql += " FROM " + std::string(entity.table) + " WHERE " + std::string(entity.id_column) + " = ?1";
  for (auto [slot, sql] : {std::pair{&seed, std::string(entity.seed_sql)}, std::pair{&select, select_sql},
                           std::pair{&remove, entity.delete_sql}}) {
    if (auto statement = prepared(*slot, sql); !statement) return std::unexpected(statement.error());
  }
  // This runs inside the transaction that insert opened, so if a later step fails, the rollback
  // takes the probe row away too.
  if (auto seeded = Query(db_, seed.get()).bind(1, kDefaultsProbeId).run(); !seeded) {
    return std::unexpected(seeded.error());
  }
  {
    Query row(db_, select.get());
    row.bind(1, kDefaultsProbeId);
    auto stepped = row.step();
    if (!stepped) return std::unexpected(stepped.error());
    // The SELECT lists the columns in the order of entity.columns, so defaults[i] belongs to the
    // column bound at ?(i + 2).
    for (int column = 0; column < row.column_count(); ++column) {
      auto value = row.value(column);
      if (!value) return std::unexpected(value.error());
      insert.defaults.push_back(std::move(*value));
    }
  }
  if (auto removed = Query(db_, remove.get()).bind(1, kDefaultsProbeId).run(); !removed) {
    return std::unexpected(removed.error());
  }
  return &rows_.emplace(&entity, std::move(insert)).first->second;
}

// A filled slot is returned without looking at sql, so a slot must stay with one statement text.
// The slot owns the statement and the caller only borrows the pointer. If preparing fails, the
// slot stays empty.
std::expected<sqlite3_stmt*, StoreError> FloorWriter::prepared(store::Statement& slot, std::string_view sql) {
  if (slot) return slot.get();
  auto statement = store::prepare(db_, sql, SQLITE_PREPARE_PERSISTENT);
  if (!statement) return std::unexpected(statement.error());
  slot = std::move(*statement);
  return slot.get();
}

}  // namespace elvarin::bench
