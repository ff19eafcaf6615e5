// How the clock and tombstone tables hold their keys, small where the names are many: an entity and a
// field as the code of their place in this build's column table, a canonical id as its 16 bytes (a
// link's pair of them as 32), a device as the code the clock_device table gives its name. An image
// is only read by the build that wrote it (its cache file is named for the build), so the codes of
// names never meet another table's. Internal to the store module.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/columns.hpp"
#include "store/store.hpp"

namespace elvarin::store {

std::int64_t entity_code(const columns::Entity& entity);
std::int64_t link_code(const columns::Link& link);
std::int64_t field_code(const columns::Entity& entity, const columns::Column& column);
// The only field of a link.
inline constexpr std::int64_t kLinkFieldCode = 0;
// The column a stored field code names, or nullptr for a code no column has.
const columns::Column* column_of(const columns::Entity& entity, std::int64_t code);

// An entity id as the clock tables hold it: the bytes of a canonical id ("8-4-4-4-12" digits, small
// letters) or of two joined by ':' as a blob, any other text as it is. Each stored form reads back
// as the one text it came from, so ids compare equal exactly when their texts do.
class StoredId {
 public:
  explicit StoredId(std::string_view id);
  bool is_blob() const { return blob_; }
  std::string_view bytes() const { return blob_ ? std::string_view(packed_, size_) : text_; }

 private:
  std::string_view text_;
  char packed_[32];
  std::size_t size_ = 0;
  bool blob_ = false;
};

// Whether `id` is held as a blob: the order of those ids among themselves is their texts' order.
bool is_packed_id(std::string_view id);

// Registers clock_entity(code), clock_field(entity, code) and clock_id(stored id) on `db`, which
// read the tables' keys back as names and texts (the dump's form of the rows).
std::expected<void, StoreError> add_clock_key_functions(sqlite3* db);

}  // namespace elvarin::store
