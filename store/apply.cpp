#include "store/apply.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include "store/clock_keys.hpp"
#include "store/clocks.hpp"
#include "store/columns.hpp"
#include "store/connection.hpp"
#include "store/markers.hpp"
#include "store/replay_state.hpp"

namespace elvarin::store {

namespace {

constexpr std::string_view kReplaceCursor =
    "INSERT INTO sync_cursor (device, segment, byte_offset) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (device, segment) DO UPDATE SET byte_offset = excluded.byte_offset";

using columns::Column;
using columns::Entity;

std::expected<void, StoreError> run_with_id(Store::Connection& connection, std::string_view sql,
                                            std::string_view entity_id) {
  auto query = connection.query(sql);
  if (!query) return std::unexpected(query.error());
  return query->bind(1, entity_id).run();
}

std::expected<void, StoreError> write_column(Store::Connection& connection, const Column& column,
                                             std::string_view entity_id, const SqlValue& value) {
  auto query = connection.query(column.update_sql);
  if (!query) return std::unexpected(query.error());
  return query->bind_value(1, value).bind(2, entity_id).run();
}

std::expected<SqlValue, StoreError> read_column(Store::Connection& connection, const Column& column,
                                                std::string_view entity_id) {
  auto query = connection.query(column.select_sql);
  if (!query) return std::unexpected(query.error());
  query->bind(1, entity_id);
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  // Rows and their clocks are removed together, so only a row damaged from outside is missing here;
  // its value is unknown.
  if (!*row) return SqlValue(nullptr);
  return query->value(0);
}

std::expected<void, StoreError> apply_set(Store::Connection& connection, const Entity& entity, const sync::Op& op,
                                          ApplyStats& stats) {
  const std::int64_t code = entity_code(entity);
  auto tombstone = load_tombstone(connection, code, op.entity_id);
  if (!tombstone) return std::unexpected(tombstone.error());
  bool seeded = false;
  for (const auto& [field, value] : op.change.fields) {
    const Column* column = entity.column(field);
    if (column == nullptr) {
      ++stats.unrecognized;
      continue;
    }
    auto clock = load_clock(connection, code, op.entity_id, field_code(entity, *column));
    if (!clock) return std::unexpected(clock.error());
    if (!write_lands(op.hlc, held(*tombstone), held(*clock))) {
      ++stats.stale;
      continue;
    }
    const auto converted = column->ty.convert(value);
    if (!converted) {
      ++stats.invalid;
      continue;
    }
    // The row is created by the first field that lands, so a set that lands nothing creates nothing.
    if (!seeded) {
      if (auto seed = run_with_id(connection, entity.seed_sql, op.entity_id); !seed) return seed;
      seeded = true;
    }
    if (auto written = write_column(connection, *column, op.entity_id, *converted); !written) return written;
    if (auto saved = save_clock(connection, code, op.entity_id, field_code(entity, *column), op.hlc); !saved) {
      return saved;
    }
    ++stats.applied;
  }
  return {};
}

// A field written after the delete (by clock) outlives it, whatever the arrival order.
struct Survivor {
  const Column* column;
  SqlValue value;
  sync::Hlc clock;
};

std::expected<std::vector<Survivor>, StoreError> survivors_of(Store::Connection& connection, const Entity& entity,
                                                              const sync::Op& op) {
  auto clocks = load_clocks(connection, entity_code(entity), op.entity_id);
  if (!clocks) return std::unexpected(clocks.error());
  std::vector<Survivor> survivors;
  for (auto& [field, clock] : *clocks) {
    const Column* column = column_of(entity, field);
    if (column == nullptr || !outlives(held(clock), op.hlc)) continue;
    auto value = read_column(connection, *column, op.entity_id);
    if (!value) return std::unexpected(value.error());
    survivors.push_back({column, std::move(*value), std::move(clock)});
  }
  return survivors;
}

std::expected<void, StoreError> restore(Store::Connection& connection, const Entity& entity, const sync::Op& op,
                                        const std::vector<Survivor>& survivors) {
  if (auto seed = run_with_id(connection, entity.seed_sql, op.entity_id); !seed) return seed;
  for (const Survivor& survivor : survivors) {
    if (auto written = write_column(connection, *survivor.column, op.entity_id, survivor.value); !written) {
      return written;
    }
    if (auto saved =
            save_clock(connection, entity_code(entity), op.entity_id, field_code(entity, *survivor.column), survivor.clock);
        !saved) {
      return saved;
    }
  }
  return {};
}

std::expected<void, StoreError> apply_delete(Store::Connection& connection, const Entity& entity, const sync::Op& op,
                                             ApplyStats& stats) {
  const std::int64_t code = entity_code(entity);
  auto tombstone = load_tombstone(connection, code, op.entity_id);
  if (!tombstone) return std::unexpected(tombstone.error());
  if (*tombstone && !is_newer(op.hlc, held(**tombstone))) {
    ++stats.stale;
    return {};
  }
  if (auto saved = save_tombstone(connection, code, op.entity_id, op.hlc); !saved) return saved;
  auto survivors = survivors_of(connection, entity, op);
  if (!survivors) return std::unexpected(survivors.error());
  if (auto deleted = run_with_id(connection, entity.delete_sql, op.entity_id); !deleted) return deleted;
  if (auto cleared = delete_clocks(connection, code, op.entity_id); !cleared) return cleared;
  if (!survivors->empty()) {
    if (auto restored = restore(connection, entity, op, *survivors); !restored) return restored;
  }
  ++stats.applied;
  return {};
}

std::expected<void, StoreError> apply_link(Store::Connection& connection, const columns::Link& link, const sync::Op& op,
                                           ApplyStats& stats) {
  const auto colon = op.entity_id.find(':');
  if (colon == std::string::npos || op.change.kind == sync::Change::Kind::Delete) {
    ++stats.invalid;
    return {};
  }
  const std::string_view pair = op.entity_id;
  const std::string_view left = pair.substr(0, colon);
  const std::string_view right = pair.substr(colon + 1);
  for (const auto& [field, value] : op.change.fields) {
    if (field != columns::kLinkField) {
      ++stats.unrecognized;
      continue;
    }
    const auto* linked = std::get_if<bool>(&value);
    if (linked == nullptr) {
      ++stats.invalid;
      continue;
    }
    auto clock = load_clock(connection, link_code(link), op.entity_id, kLinkFieldCode);
    if (!clock) return std::unexpected(clock.error());
    if (*clock && !is_newer(op.hlc, held(**clock))) {
      ++stats.stale;
      continue;
    }
    auto query = connection.query(*linked ? link.insert_sql : link.delete_sql);
    if (!query) return std::unexpected(query.error());
    if (auto changed = query->bind(1, left).bind(2, right).run(); !changed) return changed;
    if (auto saved = save_clock(connection, link_code(link), op.entity_id, kLinkFieldCode, op.hlc); !saved) {
      return saved;
    }
    ++stats.applied;
  }
  return {};
}

std::expected<void, StoreError> save_cursor(Store::Connection& connection, const BatchCursor& cursor) {
  auto query = connection.query(kReplaceCursor);
  if (!query) return std::unexpected(query.error());
  if (auto saved = query->bind(1, cursor.device).bind(2, cursor.segment).bind(3, capped(cursor.byte_offset)).run();
      !saved) {
    return saved;
  }
  return raise_seq(connection, cursor.device, cursor.seq);
}

}  // namespace

std::expected<void, StoreError> apply_op(Store::Connection& connection, const sync::Op& op, ApplyStats& stats) {
  if (const columns::Link* link = columns::link(op.entity)) return apply_link(connection, *link, op, stats);
  const Entity* entity = columns::entity(op.entity);
  if (entity == nullptr) {
    ++stats.unrecognized;
    return {};
  }
  if (op.change.kind == sync::Change::Kind::Delete) return apply_delete(connection, *entity, op, stats);
  return apply_set(connection, *entity, op, stats);
}

std::expected<ApplyStats, StoreError> Store::apply_batch(std::span<const sync::Op> ops,
                                                         const std::optional<BatchCursor>& cursor) {
  Connection& connection = *connection_;
  if (connection.replay) {
    // The cursor first: if it cannot be written, nothing of the batch is taken in.
    if (cursor) {
      auto saved = in_transaction(connection.db.get(), [&] { return save_cursor(connection, *cursor); });
      if (!saved) return std::unexpected(saved.error());
    }
    ApplyStats stats;
    for (const sync::Op& op : ops) connection.replay->apply(op, stats);
    return stats;
  }
  return in_transaction(connection.db.get(), [&]() -> std::expected<ApplyStats, StoreError> {
    ApplyStats stats;
    for (const sync::Op& op : ops) {
      if (auto applied = apply_op(connection, op, stats); !applied) return std::unexpected(applied.error());
    }
    if (cursor) {
      if (auto saved = save_cursor(connection, *cursor); !saved) return std::unexpected(saved.error());
    }
    return stats;
  });
}

}  // namespace elvarin::store
