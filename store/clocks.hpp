// The clock of every written field and the tombstone of every deleted entity, as the projection keeps
// them for last-writer-wins. Internal to the store module; writes run inside the caller's transaction.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/connection.hpp"
#include "sync/hlc.hpp"

namespace elvarin::store {

// Whether `incoming` wins over `held`. The incoming clock is compared in its stored form (wall_ms capped
// to the signed 64-bit range) so that an operation applied twice finds itself not newer.
bool is_newer(const sync::Hlc& incoming, const sync::Hlc& held);

std::expected<std::optional<sync::Hlc>, StoreError> load_clock(Store::Connection& connection, std::string_view entity,
                                                               std::string_view entity_id, std::string_view field);
// Every (field, clock) of one entity, by ascending field name.
std::expected<std::vector<std::pair<std::string, sync::Hlc>>, StoreError> load_clocks(Store::Connection& connection,
                                                                                      std::string_view entity,
                                                                                      std::string_view entity_id);
std::expected<void, StoreError> save_clock(Store::Connection& connection, std::string_view entity,
                                           std::string_view entity_id, std::string_view field, const sync::Hlc& clock);
std::expected<void, StoreError> delete_clocks(Store::Connection& connection, std::string_view entity,
                                              std::string_view entity_id);

std::expected<std::optional<sync::Hlc>, StoreError> load_tombstone(Store::Connection& connection,
                                                                   std::string_view entity, std::string_view entity_id);
std::expected<void, StoreError> save_tombstone(Store::Connection& connection, std::string_view entity,
                                               std::string_view entity_id, const sync::Hlc& clock);

}  // namespace elvarin::store
