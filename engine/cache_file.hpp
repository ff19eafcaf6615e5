// The layout of a projection cache file: the store's image, then what the opening read to build it,
// then a fixed trailer (sizes, a digest of everything before it, a magic text). Internal to the engine.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "engine/engine.hpp"
#include "engine/projection_cache.hpp"
#include "engine/read_ledger.hpp"
#include "model/expected_layout.hpp"
#include "store/image.hpp"

namespace elvarin::engine {

// The opening that a cache file restores, besides the projection itself.
struct CachedOpening {
  std::string build;
  std::string library;
  std::uint64_t schema = 0;
  std::uint64_t clock_wall_ms = 0;  // the engine's clock after the opening
  std::uint32_t clock_counter = 0;
  // The report's counters and snapshot; a cache is only made from an opening without problems, and
  // pending files are found again by every catch-up.
  OpCounts counts;
  std::optional<std::string> snapshot;
  ReadLedger ledger;
};

// The file's whole content: `image` with the opening and the trailer after it.
std::expected<store::Image, store::StoreError> encode_cache(store::Image image, const CachedOpening& opening);

struct DecodedCache {
  CachedOpening opening;
  store::Image image;  // cut to the store's part
};
static_assert(model::fits_in_expected<DecodedCache>, "tail padding: see model/expected_layout.hpp");

// The file's content as encode_cache made it; the error says what does not fit (size, digest, magic,
// truncated fields).
std::expected<DecodedCache, std::string> decode_cache(store::Image content);

// Reads the whole file into memory that a store can take over: Missing when there is no file,
// Unusable when it cannot be read whole.
std::expected<store::Image, CacheUse> read_cache_file(const std::filesystem::path& file);

}  // namespace elvarin::engine
