// The opening from a projection cache: load it, catch up from its cursors like any later catch-up,
// then keep it only if the library still holds every byte it was built from. Anything else replays.
#include <string>

#include "engine/state.hpp"
#include "platform/files.hpp"
#include "sync/library_layout.hpp"

namespace elvarin::engine {
namespace {

namespace fs = std::filesystem;

// The engine's state that a catch-up moves besides the store, as it was before the attempt.
struct Restorable {
  sync::HlcClock clock;
  std::uint64_t seq;
  bool cloned;
};

void add_cached(SyncReport& report, const CachedOpening& cached) {
  report.counts += cached.counts;
  report.snapshot = cached.snapshot;
}

CachedOpening opening_of(const SyncReport& report, const sync::HlcClock& clock, const ProjectionCache& cache,
                         ReadLedger ledger) {
  return CachedOpening{.build = cache.build,
                       .library = cache.library,
                       .schema = static_cast<std::uint64_t>(store::kSchemaVersion),
                       .clock_wall_ms = clock.wall_ms(),
                       .clock_counter = clock.counter(),
                       .counts = report.counts,
                       .snapshot = report.snapshot,
                       .ledger = std::move(ledger)};
}

// The cache as a store and its opening, or why it cannot be used at all.
std::expected<DecodedCache, CacheUse> load_cache(const ProjectionCache& cache) {
  auto content = read_cache_file(cache.file);
  if (!content) return std::unexpected(content.error());
  auto decoded = decode_cache(std::move(*content));
  if (!decoded) return std::unexpected(CacheUse::Unusable);
  const CachedOpening& opening = decoded->opening;
  if (opening.build != cache.build || opening.library != cache.library ||
      opening.schema != static_cast<std::uint64_t>(store::kSchemaVersion)) {
    return std::unexpected(CacheUse::Unusable);
  }
  return std::move(*decoded);
}

}  // namespace

std::expected<SyncReport, EngineError> Engine::State::open_catch_up() {
  if (!cache) return replay();
  if (auto warm = warm_start()) return std::move(*warm);

  ledger.emplace();
  auto report = replay();
  if (report && report->problems.empty()) keep_opening(*report);
  ledger.reset();
  return report;
}

std::optional<SyncReport> Engine::State::warm_start() {
  auto loaded = load_cache(*cache);
  if (!loaded) {
    cache_use = loaded.error();
    return std::nullopt;
  }
  auto warm = store::Store::open_image(std::move(loaded->image));
  if (!warm) {
    cache_use = CacheUse::Unusable;
    return std::nullopt;
  }
  const CachedOpening& cached = loaded->opening;
  const Restorable before{clock, seq, cloned};
  std::swap(store, *warm);  // *warm now holds the fresh store, kept for a replay
  clock.observe(sync::Hlc{cached.clock_wall_ms, cached.clock_counter, device}, time->now_ms());
  ledger = cached.ledger;

  auto caught = catch_up();
  // A snapshot absorbed now, or a damaged file, would have been met in another order by a replay;
  // a seal that changed or went makes a replay read its segment otherwise.
  if (!caught || !caught->problems.empty() || caught->snapshot || !seals_kept(cached.ledger.seals, ledger->seals) ||
      !folder_matches(*backend, cached.ledger, ledger->seals)) {
    std::swap(store, *warm);
    clock = before.clock;
    seq = before.seq;
    cloned = before.cloned;
    ledger.reset();
    cache_use = CacheUse::Outdated;
    return std::nullopt;
  }
  cache_use = CacheUse::Loaded;
  if (!read_only) restore_segment_ops(cached.ledger);
  const bool read_new = caught->counts.ops > 0;
  add_cached(*caught, cached);
  if (read_new) keep_opening(*caught);
  ledger.reset();
  return std::move(*caught);
}

void Engine::State::restore_segment_ops(const ReadLedger& cached) {
  auto ranges = cached.segments.find(sync::journal_path(device, segment));
  if (ranges == cached.segments.end() || ranges->second.empty()) return;
  auto bytes = backend->read(ranges->first);
  // The cache was just checked against these very bytes.
  if (!bytes || bytes->size() < ranges->second.back().to) return;
  const std::uint64_t from = ranges->second.front().from;
  auto read = sync::read_ops(std::string_view(*bytes).substr(from, ranges->second.back().to - from));
  segment_ops.insert(segment_ops.begin(), std::make_move_iterator(read.ops.begin()),
                     std::make_move_iterator(read.ops.end()));
}

void Engine::State::keep_opening(const SyncReport& report) {
  kept = KeptOpening{opening_of(report, clock, *cache, std::move(*ledger)), store.version()};
  ledger.reset();
}

CacheUse Engine::cache_use() const { return state_->cache_use; }

std::optional<CacheWrite> Engine::take_cache_write() {
  State& engine = *state_;
  if (!engine.kept) return std::nullopt;
  State::KeptOpening kept = std::move(*engine.kept);
  engine.kept.reset();
  if (engine.store.version() != kept.version) return std::nullopt;
  // A seal written after the catch-up (the writer's open tail) is in our record by now.
  kept.opening.ledger.seals.erase(engine.device);
  if (!engine.info.segments.empty()) kept.opening.ledger.seals.emplace(engine.device, engine.info.segments);

  auto image = engine.store.image();
  if (!image) return std::nullopt;
  auto content = encode_cache(std::move(*image), kept.opening);
  if (!content) return std::nullopt;
  return CacheWrite(engine.cache->file, std::move(*content));
}

std::expected<void, std::string> CacheWrite::write() const {
  // The cache holds the user's tasks: only the user may read it.
  const fs::path folder = file_.parent_path();
  std::error_code error;
  fs::create_directories(folder, error);
  if (!error) fs::permissions(folder, fs::perms::owner_all, error);
  if (error) return std::unexpected(error.message());
  std::string_view bytes(reinterpret_cast<const char*>(content_.data()), static_cast<std::size_t>(content_.size()));
  auto replaced = platform::replace_file(file_, bytes, fs::perms::owner_read | fs::perms::owner_write);
  if (!replaced) return std::unexpected(replaced.error().message());
  return {};
}

}  // namespace elvarin::engine
