// Indexes and SQL functions that let lookups go by key instead of scanning every row. They are not
// part of the schema the queries read (no table or column of their own) and answer exactly what the
// statements they serve answered before, so they are added at every opening, whatever the version
// of the schema. Internal to the store module.
#pragma once

#include <sqlite3.h>

#include <expected>
#include <string>
#include <string_view>

#include "store/store.hpp"

namespace elvarin::store {

// Registers the SQL function id_end(text) on `db` and creates the indexes that are missing. The
// function must be there before any row of `item` is written: an index is built from it. Fails with
// Sqlite.
std::expected<void, StoreError> add_access_paths(sqlite3* db);

// What id_end() gives for `id`, the key of the id-end index: the text as `LIKE` reads it (up to a NUL
// byte, ASCII letters in small case), byte-reversed, so that the ids ending with a text are one range
// of keys, those starting with its own key.
std::string id_end_key(std::string_view id);

// The first key past every key that starts with `key`, which must be non-empty and not end with a
// 0xFF byte: key with its last byte raised by one.
std::string id_end_key_limit(std::string key);

}  // namespace elvarin::store
