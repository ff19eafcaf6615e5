// Local markers in `local_state`: "snapshot:{name}" once a snapshot is absorbed, "seq:{device}" for the
// highest sequence number of a device taken in. Internal to the store module.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/store.hpp"

namespace elvarin::store {

// An unsigned decimal with at most one leading '+'; nothing for anything else, overflow included.
std::optional<std::uint64_t> parse_seq(std::string_view text);

// The text stored under `key`, or nothing.
std::expected<std::optional<std::string>, StoreError> read_local_state(Store::Connection& connection,
                                                                       std::string_view key);

// Raises "seq:{device}" to `seq` inside the caller's transaction. A stored value that does not parse is
// replaced; a value of `seq` or more stays; 0 writes nothing.
std::expected<void, StoreError> raise_seq(Store::Connection& connection, std::string_view device, std::uint64_t seq);

// Records that the snapshot `name` is absorbed, inside the caller's transaction.
std::expected<void, StoreError> mark_snapshot(Store::Connection& connection, std::string_view name);

}  // namespace elvarin::store
