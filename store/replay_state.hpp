// The opening replay resolved in memory: what apply_op would leave in a projection that started empty,
// kept per entity (each field's value and clock, the tombstone) and per link (on or off, its clock),
// so that every row and clock is written once at the end. Internal to the store module.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/clocks.hpp"
#include "store/columns.hpp"
#include "store/connection.hpp"
#include "store/states_by_id.hpp"
#include "store/store.hpp"
#include "sync/journal.hpp"

namespace elvarin::store {

// A clock in the form the projection stores it: wall_ms capped to the signed range, the device as an
// index into ReplayState::devices().
struct StoredClock {
  std::uint64_t wall_ms = 0;
  std::uint32_t counter = 0;
  std::uint32_t device = 0;
};

struct FieldState {
  const columns::Column* column;
  StoredClock clock;
  SqlValue value;
};

struct EntityState {
  std::optional<StoredClock> tombstone;
  std::vector<FieldState> fields;  // the row exists exactly while this is not empty
};

struct LinkState {
  StoredClock clock;
  bool on = false;
};

class ReplayState {
 public:
  // Applies `op` exactly as apply_op would, counting its changes alike: the same checks in the same
  // order (an unknown field before the tombstone, the tombstone before the field's clock, the clock
  // before the value), the same survivors of a delete, the same link rules.
  void apply(const sync::Op& op, ApplyStats& stats);

  const std::vector<std::string>& devices() const { return devices_; }
  // One map per entity of the columns table, in the order of columns::entities().
  std::vector<StatesById<EntityState>>& entities() { return entities_; }
  std::vector<StatesById<LinkState>>& links() { return links_; }

 private:
  void apply_set(const columns::Entity& entity, StatesById<EntityState>& states, const sync::Op& op, ApplyStats& stats);
  void apply_delete(StatesById<EntityState>& states, const sync::Op& op, ApplyStats& stats);
  void apply_link(StatesById<LinkState>& states, const sync::Op& op, ApplyStats& stats);

  // The clock as the predicates of clocks.hpp compare it, its device named; valid until a clock of a
  // new device is stored.
  HeldClock held(const StoredClock& clock) const { return {clock.wall_ms, clock.counter, devices_[clock.device]}; }
  std::optional<HeldClock> held(const StoredClock* clock) const {
    if (clock == nullptr) return std::nullopt;
    return held(*clock);
  }
  StoredClock stored(const sync::Hlc& clock);

  std::vector<StatesById<EntityState>> entities_ = std::vector<StatesById<EntityState>>(columns::entities().size());
  std::vector<StatesById<LinkState>> links_ = std::vector<StatesById<LinkState>>(columns::links().size());
  std::vector<std::string> devices_;
  std::map<std::string, std::uint32_t, std::less<>> device_index_;
  std::uint32_t last_device_ = 0;  // of the clock stored last
};

}  // namespace elvarin::store
