// The clock of every written field and the tombstone of every deleted entity, as the projection keeps
// them for last-writer-wins. Internal to the store module; writes run inside the caller's transaction.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/connection.hpp"
#include "sync/hlc.hpp"

namespace elvarin::store {

// A clock as it is held, by the projection's rows or the replay in memory: compared by wall time,
// then counter, then device name.
struct HeldClock {
  std::uint64_t wall_ms;
  std::uint32_t counter;
  std::string_view device;
};

inline HeldClock held(const sync::Hlc& clock) { return {clock.wall_ms, clock.counter, clock.device}; }
inline std::optional<HeldClock> held(const std::optional<sync::Hlc>& clock) {
  if (!clock) return std::nullopt;
  return held(*clock);
}

// Whether `incoming` wins over `held`. The incoming clock is compared in its stored form (wall_ms capped
// to the signed 64-bit range) so that an operation applied twice finds itself not newer.
bool is_newer(const sync::Hlc& incoming, const HeldClock& held);

// Whether a field write stamped `incoming` lands: it must win over the entity's tombstone and over
// the field's own clock, each when there is one. The SQL and the in-memory replay both decide by it.
bool write_lands(const sync::Hlc& incoming, const std::optional<HeldClock>& tombstone,
                 const std::optional<HeldClock>& field_clock);

// Whether a field's held clock outlives a delete stamped `deleted`: the delete is compared as it
// came, not capped.
bool outlives(const HeldClock& field_clock, const sync::Hlc& deleted);

// Entities and fields go by their codes (store/clock_keys.hpp), ids by their text.
std::expected<std::optional<sync::Hlc>, StoreError> load_clock(Store::Connection& connection, std::int64_t entity,
                                                               std::string_view entity_id, std::int64_t field);
// Every (field code, clock) of one entity, by ascending field code.
std::expected<std::vector<std::pair<std::int64_t, sync::Hlc>>, StoreError> load_clocks(Store::Connection& connection,
                                                                                       std::int64_t entity,
                                                                                       std::string_view entity_id);
std::expected<void, StoreError> save_clock(Store::Connection& connection, std::int64_t entity,
                                           std::string_view entity_id, std::int64_t field, const sync::Hlc& clock);
std::expected<void, StoreError> delete_clocks(Store::Connection& connection, std::int64_t entity,
                                              std::string_view entity_id);

std::expected<std::optional<sync::Hlc>, StoreError> load_tombstone(Store::Connection& connection, std::int64_t entity,
                                                                   std::string_view entity_id);
std::expected<void, StoreError> save_tombstone(Store::Connection& connection, std::int64_t entity,
                                               std::string_view entity_id, const sync::Hlc& clock);

}  // namespace elvarin::store
