/*
 * Resolves operations one by one against state held in memory, so that each keeps only what
 * survived. apply picks the path by the operation's entity name: link, delete or set. Each path
 * compares the operation's clock with the clocks already held, counts the outcome in stats, and
 * saves a winning clock through stored, which swaps the device name for an index into devices_. A
 * StoredClock therefore has meaning only beside the ReplayState that made it.
 */
#include "store/replay_state.hpp"

#include <algorithm>
#include <variant>

namespace elvarin::store {

namespace {

// Works by address: `entity` must be the element inside `all`, since a copy would give a
// meaningless offset.
std::size_t index_in(std::span<const columns::Entity> all, const columns::Entity& entity) {
  return static_cast<std::size_t>(&entity - all.data());
}

std::size_t index_in(std::span<const columns::Link> all, const columns::Link& link) {
  return static_cast<std::size_t>(&link - all.data());
}

// Null when the field never landed or a delete erased it. The pointer holds only until `fields`
// grows or shrinks, so apply_set looks it up afresh for each field.
FieldState* field_of(EntityState& state, const columns::Column* column) {
  const auto found = std::ranges::find(state.fields, column, &FieldState::column);
  return found == state.fields.end() ? nullptr : &*found;
}

}  // namespace

StoredClock ReplayState::stored(const sync::Hlc& clock) {
  // A segment's operations mostly come from the device that wrote it.
  if (devices_.empty() || devices_[last_device_] != clock.device) {
    auto found = device_index_.find(clock.device);
    if (found == device_index_.end()) {
      // The size before the push is the new device's index: devices A, B, A in turn get 0, 1, 0.
      // Map and vector must grow together.
      found = device_index_.emplace(clock.device, static_cast<std::uint32_t>(devices_.size())).first;
      devices_.push_back(clock.device);
    }
    last_device_ = found->second;
  }
  return {static_cast<std::uint64_t>(capped(clock.wall_ms)), clock.counter, last_device_};
}

void ReplayState::apply(const sync::Op& op, ApplyStats& stats) {
  if (const columns::Link* link = columns::link(op.entity)) {
    return apply_link(links_[index_in(columns::links(), *link)], op, stats);
  }
  const columns::Entity* entity = columns::entity(op.entity);
  if (entity == nullptr) {
    ++stats.unrecognized;
    return;
  }
  auto& states = entities_[index_in(columns::entities(), *entity)];
  if (op.change.kind == sync::Change::Kind::Delete) return apply_delete(states, op, stats);
  apply_set(*entity, states, op, stats);
}

void ReplayState::apply_set(const columns::Entity& entity, StatesById<EntityState>& states, const sync::Op& op,
                            ApplyStats& stats) {
  EntityState* state = states.find(op.entity_id);
  // Stays valid through the loop: an entity found here is never moved (only a missing one is added).
  const StoredClock* const tombstone = state && state->tombstone ? &*state->tombstone : nullptr;
  for (const auto& [field, value] : op.change.fields) {
    const columns::Column* column = entity.column(field);
    if (column == nullptr) {
      ++stats.unrecognized;
      continue;
    }
    FieldState* landed = state ? field_of(*state, column) : nullptr;
    if (!write_lands(op.hlc, held(tombstone), held(landed ? &landed->clock : nullptr))) {
      ++stats.stale;
      continue;
    }
    auto converted = column->ty.convert(value);
    if (!converted) {
      ++stats.invalid;
      continue;
    }
    // Only a field that lands creates the entity, as only it seeds the row.
    if (state == nullptr) {
      state = &states.find_or_add(op.entity_id);
      state->fields.reserve(op.change.fields.size());  // an entity is mostly created whole
    }
    if (landed) {
      // stored may grow devices_ and so invalidate the names in held clocks; the comparison above
      // is already finished with them.
      landed->clock = stored(op.hlc);
      landed->value = std::move(*converted);
    } else {
      state->fields.push_back({column, stored(op.hlc), std::move(*converted)});
    }
    ++stats.applied;
  }
}

void ReplayState::apply_delete(StatesById<EntityState>& states, const sync::Op& op, ApplyStats& stats) {
  // An unknown id gets an entry too, so that a set applied later still meets the tombstone.
  EntityState& state = states.find_or_add(op.entity_id);
  if (state.tombstone && !is_newer(op.hlc, held(*state.tombstone))) {
    ++stats.stale;
    return;
  }
  state.tombstone = stored(op.hlc);
  // Fields that outlive the delete stay beside the tombstone; if none do, the entity is left
  // without a row.
  std::erase_if(state.fields, [&](const FieldState& field) { return !outlives(held(field.clock), op.hlc); });
  ++stats.applied;
}

void ReplayState::apply_link(StatesById<LinkState>& states, const sync::Op& op, ApplyStats& stats) {
  // The writer splits the id at its first colon, "a:b" into a and b. A refused operation counts
  // once, however many fields it carries.
  if (op.entity_id.find(':') == std::string::npos || op.change.kind == sync::Change::Kind::Delete) {
    ++stats.invalid;
    return;
  }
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
    const LinkState* link = states.find(op.entity_id);
    if (link && !is_newer(op.hlc, held(link->clock))) {
      ++stats.stale;
      continue;
    }
    // A link turned off keeps its entry, because its clock must still be compared with later
    // operations.
    states.find_or_add(op.entity_id) = {stored(op.hlc), *linked};
    ++stats.applied;
  }
}

}  // namespace elvarin::store
