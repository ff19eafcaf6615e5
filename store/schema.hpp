// The projection's schema and its version ladder. Internal to the store module.
#pragma once

#include <sqlite3.h>

#include <expected>

#include "store/store.hpp"

namespace elvarin::store {

// Brings the database from its `user_version` up to kSchemaVersion, one transaction per step, each
// step ending by recording its number. A version above kSchemaVersion is NewerSchema and changes
// nothing; a failing step is Sqlite and leaves the version of the last step that succeeded.
std::expected<void, StoreError> migrate(sqlite3* db);

}  // namespace elvarin::store
