// A projection cache file: its layout, read and written by cache_file.cpp, and how it is read from
// its folder (the invariants cited are those of engine/projection_cache.hpp). Internal to the engine.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "engine/projection_cache.hpp"
#include "engine/read_ledger.hpp"
#include "engine/report.hpp"
#include "model/expected_layout.hpp"
#include "store/image.hpp"

namespace elvarin::engine {

// The opening that a cache file restores, besides the projection itself.
struct CachedOpening {
  std::string build;
  std::string library;
  std::uint64_t schema = 0;
  // The report's counters and snapshot; a cache is only made from an opening without problems, and
  // pending files are found again by every catch-up.
  OpCounts counts;
  std::optional<std::string> snapshot;
  ReadLedger ledger;
};

// The opening alone, as the cache file and the shared projection keep it; decode_opening is false on
// bytes it cannot read whole.
std::string encode_opening(const CachedOpening& opening);
bool decode_opening(std::string_view bytes, CachedOpening& opening);

// The opening that `report` ends, read as `ledger` says, for `cache`.
CachedOpening opening_of(const SyncReport& report, const ProjectionCache& cache, ReadLedger ledger);

// (4) Whether the opening names this build, library and schema.
bool names_this_cache(const CachedOpening& opening, const ProjectionCache& cache);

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

// Why a cache was not read: Missing, Refused (with why), Unusable.
struct CacheMiss {
  CacheUse use = CacheUse::Unusable;
  std::optional<CacheRefusal> refusal;
};

// The cache of `cache`, read only as far as the invariants (1) to (5) allow.
std::expected<DecodedCache, CacheMiss> read_cache(const ProjectionCache& cache);

// The lock file beside the cache that the start replaying for it holds, opened (its folder created
// 0700 when missing) but not locked; nothing when its place is not the user's own (1) (2) or cannot
// be opened, and the start then replays without it.
std::optional<platform::UniqueFd> open_replay_lock(const ProjectionCache& cache);

}  // namespace elvarin::engine
