/*
 * Folds operations one at a time into the current winner of each field. apply finds or creates the
 * entity's state, then takes the link, delete or set path; sets and link changes both end in
 * offer, which compares clocks before it stores a value. Clocks are kept by address, not copied,
 * so an applied operation must neither move nor die while the state is in use.
 */
#include "bench/final_state.hpp"

#include <algorithm>
#include <variant>

#include "store/clocks.hpp"

namespace elvarin::bench {
namespace {

// The pointer is good only until state.fields next grows or shrinks. A null column is a valid key:
// it finds the single entry of a link.
FieldWinner* winner_of(EntityState& state, const store::columns::Column* column) {
  auto found = std::ranges::find(state.fields, column, &FieldWinner::column);
  return found == state.fields.end() ? nullptr : &*found;
}

// Writes the field unless a newer write or delete already holds it.
void offer(EntityState& state, const store::columns::Column* column, const sync::Hlc& clock, store::SqlValue value) {
  if (state.tombstone != nullptr && !store::is_newer(clock, store::held(*state.tombstone))) return;
  FieldWinner* held = winner_of(state, column);
  if (held == nullptr) {
    state.fields.push_back(FieldWinner{column, &clock, std::move(value)});
  } else if (store::is_newer(clock, store::held(*held->clock))) {
    held->clock = &clock;
    held->value = std::move(value);
  }
}

}  // namespace

void FinalState::apply(const sync::Op& op) {
  EntityState* state = state_of(op);
  if (state == nullptr) return;
  if (state->link != nullptr) return apply_link(*state, op);
  if (op.change.kind == sync::Change::Kind::Delete) return apply_delete(*state, op);
  apply_set(*state, op);
}

EntityState* FinalState::state_of(const sync::Op& op) {
  // The NUL keeps pairs apart: without it, "ab" with "c" and "a" with "bc" would share one key.
  key_.assign(op.entity);
  key_ += '\0';
  key_ += op.entity_id;
  auto found = entities_.find(key_);
  if (found != entities_.end()) return &found->second;
  EntityState state{.entity_name = op.entity, .entity_id = op.entity_id};
  state.entity = store::columns::entity(op.entity);
  if (state.entity == nullptr) state.link = store::columns::link(op.entity);
  if (state.entity == nullptr && state.link == nullptr) return nullptr;
  // FloorWriter splits a link's id at the colon, so an id without one is turned away before an
  // entry exists for it.
  if (state.link != nullptr && op.entity_id.find(':') == std::string::npos) return nullptr;
  return &entities_.emplace(key_, std::move(state)).first->second;
}

void FinalState::apply_set(EntityState& state, const sync::Op& op) {
  for (const auto& [name, value] : op.change.fields) {
    const store::columns::Column* column = state.entity->column(name);
    if (column == nullptr) continue;
    auto converted = column->ty.convert(value);
    // A value that the column can't convert costs only its own field; the rest of the operation
    // still applies.
    if (!converted) continue;
    offer(state, column, op.hlc, std::move(*converted));
  }
}

// Fields written after the delete (by clock) survive it; the others go with the row.
void FinalState::apply_delete(EntityState& state, const sync::Op& op) {
  if (state.tombstone != nullptr && !store::is_newer(op.hlc, store::held(*state.tombstone))) return;
  state.tombstone = &op.hlc;
  std::erase_if(state.fields,
                [&op](const FieldWinner& field) { return !store::outlives(store::held(*field.clock), op.hlc); });
}

// Links are never tombstoned; a delete of a link changes nothing.
void FinalState::apply_link(EntityState& state, const sync::Op& op) {
  if (op.change.kind == sync::Change::Kind::Delete) return;
  auto on = op.change.fields.find(store::columns::kLinkField);
  if (on == op.change.fields.end()) return;
  const auto* flag = std::get_if<bool>(&on->second);
  if (flag == nullptr) return;
  offer(state, nullptr, op.hlc, store::SqlValue(std::int64_t{*flag ? 1 : 0}));
}

}  // namespace elvarin::bench
