#include "store/replay_writer.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/clock_keys.hpp"
#include "store/row_batch.hpp"
#include "store/sql_text.hpp"
#include "store/view_tally.hpp"

namespace elvarin::store {

namespace {

constexpr std::string_view kClockTable = "field_clock (entity, entity_id, field, wall_ms, counter, device)";
constexpr int kClockWidth = 6;
constexpr std::string_view kTombstoneTable = "tombstone (entity, entity_id, wall_ms, counter, device)";
constexpr int kTombstoneWidth = 5;
// The tables are empty while the defaults are probed, so no id can collide with this one; its row is
// removed before any other is written.
constexpr std::string_view kProbeId = "";

std::string writable_columns(const columns::Entity& entity) {
  return column_list(entity.columns, [](const columns::Column& column) { return column.name; });
}

std::expected<void, StoreError> run_with_id(sqlite3* db, std::string_view sql, std::string_view id) {
  auto statement = prepare(db, sql);
  if (!statement) return std::unexpected(statement.error());
  return Query(db, statement->get()).bind(1, id).run();
}

// Every writable column of a row that the entity's seed statement creates: the values a field that
// never landed keeps.
std::expected<std::vector<SqlValue>, StoreError> seed_defaults(sqlite3* db, const columns::Entity& entity) {
  if (auto seeded = run_with_id(db, entity.seed_sql, kProbeId); !seeded) return std::unexpected(seeded.error());
  const std::string select_sql =
      join({"SELECT ", writable_columns(entity), " FROM ", entity.table, " WHERE ", entity.id_column, " = ?1"});
  auto select = prepare(db, select_sql);
  if (!select) return std::unexpected(select.error());
  std::vector<SqlValue> defaults;
  {
    Query row(db, select->get());
    row.bind(1, kProbeId);
    auto stepped = row.step();
    if (!stepped) return std::unexpected(stepped.error());
    if (!*stepped) return std::unexpected(StoreError{StoreError::Kind::Sqlite, "the seeded row is missing"});
    for (int column = 0; column < row.column_count(); ++column) {
      auto value = row.value(column);
      if (!value) return std::unexpected(value.error());
      defaults.push_back(std::move(*value));
    }
  }
  if (auto removed = run_with_id(db, entity.delete_sql, kProbeId); !removed) return std::unexpected(removed.error());
  return defaults;
}

// The first 16 bytes of an id as two numbers that compare as the bytes do (zeros past its end).
std::pair<std::uint64_t, std::uint64_t> leading_bytes(std::string_view id) {
  std::uint64_t words[2] = {0, 0};
  for (std::size_t i = 0; i < std::min<std::size_t>(id.size(), 16); ++i) {
    words[i / 8] |= std::uint64_t{static_cast<unsigned char>(id[i])} << (8 * (7 - i % 8));
  }
  return {words[0], words[1]};
}

// The entries in the order of the clock tables' key: ids held as texts by text, then packed ones,
// whose order is their texts' too. Most comparisons are settled by the leading bytes held in the
// sorted array, so that sorting hundreds of thousands of entries does not chase every id through
// memory.
template <class State>
std::vector<typename StatesById<State>::Entry*> in_id_order(StatesById<State>& states) {
  using Entry = typename StatesById<State>::Entry;
  struct Keyed {
    bool packed;
    std::pair<std::uint64_t, std::uint64_t> leading;
    Entry* entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(states.entries().size());
  for (Entry& entry : states.entries()) keyed.push_back({is_packed_id(entry.id), leading_bytes(entry.id), &entry});
  std::ranges::sort(keyed, [](const Keyed& a, const Keyed& b) {
    if (a.packed != b.packed) return b.packed;
    return a.leading != b.leading ? a.leading < b.leading : a.entry->id < b.entry->id;
  });
  std::vector<Entry*> order;
  order.reserve(keyed.size());
  for (const Keyed& k : keyed) order.push_back(k.entry);
  return order;
}

class ReplayWriter {
 public:
  ReplayWriter(Store::Connection& connection, ReplayState& state)
      : connection_(connection),
        db_(connection.db.get()),
        state_(state),
        clocks_(db_, std::string(kClockTable), kClockWidth),
        tombstones_(db_, std::string(kTombstoneTable), kTombstoneWidth) {}

  std::expected<void, StoreError> write() {
    for (const std::string& device : state_.devices()) {
      auto code = connection_.devices.code_of(connection_, device);
      if (!code) return std::unexpected(code.error());
      device_codes_.push_back(*code);
    }
    // Entities, then links, as their codes go, so that clock rows arrive in the order of their key.
    const auto entities = columns::entities();
    for (std::size_t i = 0; i < entities.size(); ++i) {
      if (auto written = write_entities(entities[i], state_.entities()[i]); !written) return written;
    }
    const auto links = columns::links();
    for (std::size_t i = 0; i < links.size(); ++i) {
      if (auto written = write_links(links[i], state_.links()[i]); !written) return written;
    }
    if (auto flushed = clocks_.flush(); !flushed) return flushed;
    if (auto flushed = tombstones_.flush(); !flushed) return flushed;
    return tally_.write(db_);
  }

 private:
  std::expected<void, StoreError> write_entities(const columns::Entity& entity, StatesById<EntityState>& states) {
    if (states.empty()) return {};
    auto defaults = seed_defaults(db_, entity);
    if (!defaults) return std::unexpected(defaults.error());
    RowBatch rows(db_, join({entity.table, " (", entity.id_column, ", ", writable_columns(entity), ")"}),
                  static_cast<int>(entity.columns.size() + 1));

    for (auto* entry : in_id_order(states)) {
      const std::string& id = entry->id;
      EntityState& state = entry->state;
      const StoredId stored_id(id);
      if (state.tombstone) {
        add_key(tombstones_.integer(entity_code(entity)), stored_id);
        if (auto added = add_clock(tombstones_, *state.tombstone); !added) return added;
      }
      if (state.fields.empty()) continue;  // deleted, and nothing written after the delete
      if (auto added = add_row(rows, entity, *defaults, id, state); !added) return added;
      if (&entity == item_) count_in_tally(*defaults, states);
      if (auto added = add_field_clocks(entity, stored_id, state); !added) return added;
    }
    return rows.flush();
  }

  // The whole row: the landed fields, the seed's defaults in the other columns.
  static void values_of(const columns::Entity& entity, const std::vector<SqlValue>& defaults,
                        const EntityState& state, std::vector<const SqlValue*>& values) {
    values.assign(entity.columns.size(), nullptr);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = &defaults[i];
    for (const FieldState& field : state.fields) {
      values[static_cast<std::size_t>(field.column - entity.columns.data())] = &field.value;
    }
  }

  // The item whose row was added last, beside the row its project id names.
  void count_in_tally(const std::vector<SqlValue>& defaults, StatesById<EntityState>& items) {
    std::span<const SqlValue* const> plan;
    if (const std::string* plan_id = BulkTally::plan_of(row_values_)) {
      const EntityState* planned = items.find(*plan_id);
      if (planned != nullptr && !planned->fields.empty()) {
        values_of(*item_, defaults, *planned, plan_values_);
        plan = plan_values_;
      }
    }
    tally_.count(row_values_, plan);
  }

  std::expected<void, StoreError> add_row(RowBatch& rows, const columns::Entity& entity,
                                          const std::vector<SqlValue>& defaults, std::string_view id,
                                          const EntityState& state) {
    values_of(entity, defaults, state, row_values_);
    rows.text(id);
    for (const SqlValue* value : row_values_) rows.value(*value);
    return rows.end_row();
  }

  // By field code, the order of the clocks' key.
  std::expected<void, StoreError> add_field_clocks(const columns::Entity& entity, const StoredId& id,
                                                   EntityState& state) {
    std::ranges::sort(state.fields, {}, [](const FieldState& field) { return field.column; });
    const std::int64_t code = entity_code(entity);
    for (const FieldState& field : state.fields) {
      add_key(clocks_.integer(code), id).integer(field_code(entity, *field.column));
      if (auto added = add_clock(clocks_, field.clock); !added) return added;
    }
    return {};
  }

  std::expected<void, StoreError> write_links(const columns::Link& link, StatesById<LinkState>& states) {
    if (states.empty()) return {};
    RowBatch pairs(db_, std::string(link.name) + " (" + std::string(link.left) + ", " + std::string(link.right) + ")",
                   2);
    for (auto* entry : in_id_order(states)) {
      const std::string_view id = entry->id;
      const LinkState& state = entry->state;
      if (state.on) {
        const std::size_t colon = id.find(':');
        pairs.text(id.substr(0, colon)).text(id.substr(colon + 1));
        if (auto added = pairs.end_row(); !added) return added;
      }
      add_key(clocks_.integer(link_code(link)), StoredId(id)).integer(kLinkFieldCode);
      if (auto added = add_clock(clocks_, state.clock); !added) return added;
    }
    return pairs.flush();
  }

  static RowBatch& add_key(RowBatch& batch, const StoredId& id) {
    return id.is_blob() ? batch.blob(id.bytes()) : batch.text(id.bytes());
  }

  // The clock's three columns end the row.
  std::expected<void, StoreError> add_clock(RowBatch& batch, const StoredClock& clock) {
    return batch.integer(static_cast<std::int64_t>(clock.wall_ms))
        .integer(std::int64_t{clock.counter})
        .integer(device_codes_[clock.device])
        .end_row();
  }

  Store::Connection& connection_;
  sqlite3* db_;
  ReplayState& state_;
  RowBatch clocks_;
  RowBatch tombstones_;
  std::vector<std::int64_t> device_codes_;  // by the replay's index of the device
  const columns::Entity* item_ = columns::entity("item");
  BulkTally tally_;
  std::vector<const SqlValue*> row_values_;
  std::vector<const SqlValue*> plan_values_;  // of the row being added, kept to spare an allocation per row
};

}  // namespace

std::expected<void, StoreError> write_replay(Store::Connection& connection, ReplayState& state) {
  return ReplayWriter(connection, state).write();
}

}  // namespace elvarin::store
