// A projection as one block of bytes in SQLite's file format, so that a cache kept on this machine can
// hand a later start the projection without replaying the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "model/expected_layout.hpp"
#include "store/store.hpp"

namespace elvarin::store {

// Bytes allocated the way SQLite frees them, so that a store can take them over without a copy.
class Image {
 public:
  // `size` bytes to fill (their content is undefined); Sqlite when memory runs out.
  static std::expected<Image, StoreError> allocate(std::uint64_t size);

  // Keeps the first `size` bytes (and leaves the added ones undefined); Sqlite when memory runs out.
  std::expected<void, StoreError> resize(std::uint64_t size);

  std::byte* data() { return bytes_.get(); }
  const std::byte* data() const { return bytes_.get(); }
  std::uint64_t size() const { return size_; }

 private:
  friend class Store;
  struct Free {
    void operator()(std::byte* bytes) const;
  };
  Image(std::byte* bytes, std::uint64_t size) : bytes_(bytes), size_(size) {}

  std::unique_ptr<std::byte, Free> bytes_;
  std::uint64_t size_ = 0;
};

static_assert(model::fits_in_expected<Image>, "tail padding: see model/expected_layout.hpp");

// The version of the SQLite library that writes and opens images, which is loaded at run time.
std::string_view sqlite_version();

}  // namespace elvarin::store
