// How one journal operation lands in the projection: per-field last-writer-wins, tombstones for
// deletes, link tables for pairs. Internal to the store module.
#pragma once

#include <expected>

#include "store/store.hpp"
#include "sync/journal.hpp"

namespace elvarin::store {

// Applies `op` inside the caller's transaction and adds what happened to its changes to `stats`.
// Refused, stale and unknown changes are only counted; the error is a failing statement.
std::expected<void, StoreError> apply_op(Store::Connection& connection, const sync::Op& op, ApplyStats& stats);

}  // namespace elvarin::store
