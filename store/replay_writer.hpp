// Writing what a replay resolved in memory, once per row. Internal to the store module.
#pragma once

#include <expected>

#include "store/connection.hpp"
#include "store/replay_state.hpp"

namespace elvarin::store {

// Inserts `state` inside the caller's transaction into tables that hold no user rows, clocks or
// tombstones: one full row per entity that has fields (the seed's defaults where none landed), one
// clock row per field, one tombstone row per deleted entity, one row per link that is on and one clock
// per link. Rows go in key order, which B-trees take fastest. The error is the first failing statement.
std::expected<void, StoreError> write_replay(Store::Connection& connection, ReplayState& state);

}  // namespace elvarin::store
