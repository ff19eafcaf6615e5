// Serializing the projection and opening a store over a serialized one.
#include "store/image.hpp"

#include <string>

#include "store/connection.hpp"
#include "store/schema.hpp"

namespace elvarin::store {
namespace {

}  // namespace

void Image::Free::operator()(std::byte* bytes) const { sqlite3_free(bytes); }

std::expected<Image, StoreError> Image::allocate(std::uint64_t size) {
  // SQLite refuses a zero-byte allocation; a one-byte one keeps every image non-null.
  auto* bytes = static_cast<std::byte*>(sqlite3_malloc64(size == 0 ? 1 : size));
  if (bytes == nullptr) return std::unexpected(StoreError{StoreError::Kind::Sqlite, sqlite3_errstr(SQLITE_NOMEM)});
  return Image(bytes, size);
}

std::expected<void, StoreError> Image::resize(std::uint64_t size) {
  void* moved = sqlite3_realloc64(bytes_.get(), size == 0 ? 1 : size);
  if (moved == nullptr) return std::unexpected(StoreError{StoreError::Kind::Sqlite, sqlite3_errstr(SQLITE_NOMEM)});
  (void)bytes_.release();
  bytes_.reset(static_cast<std::byte*>(moved));
  size_ = size;
  return {};
}

std::expected<Image, StoreError> Store::image() const {
  sqlite3* db = connection_->db.get();
  sqlite3_int64 size = 0;
  auto* bytes = reinterpret_cast<std::byte*>(sqlite3_serialize(db, "main", &size, 0));
  if (bytes == nullptr) return std::unexpected(StoreError{StoreError::Kind::Sqlite, sqlite3_errstr(SQLITE_NOMEM)});
  return Image(bytes, static_cast<std::uint64_t>(size));
}

std::expected<Store, StoreError> Store::open_image(Image image) {
  // A fresh store gives the connection its settings and the schema to compare the image with.
  auto store = open_in_memory();
  if (!store) return std::unexpected(store.error());
  sqlite3* db = store->connection_->db.get();
  auto expected = schema_fingerprint(db);
  if (!expected) return std::unexpected(expected.error());

  const auto size = static_cast<sqlite3_int64>(image.size());
  // From here SQLite owns the bytes, also when deserializing fails.
  auto* bytes = reinterpret_cast<unsigned char*>(image.bytes_.release());
  if (sqlite3_deserialize(db, "main", bytes, size, size,
                          SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK) {
    return std::unexpected(sqlite_error(db));
  }
  if (auto checked = check_schema(db, *expected); !checked) return std::unexpected(checked.error());
  // The tables were replaced whole, past the update hook: what is built from them is built again.
  store->connection_->forget_derived();
  return std::move(*store);
}

std::string_view sqlite_version() { return sqlite3_libversion(); }

}  // namespace elvarin::store
