// The opening from a projection cache: load it, catch up from its cursors like any later catch-up,
// then keep it only if the library still holds every byte it was built from. Anything else replays.
// The numbers are the invariants of engine/projection_cache.hpp.
#include <string>

#include "engine/state.hpp"
#include "platform/file_identity.hpp"
#include "platform/files.hpp"
#include "sync/library_layout.hpp"

namespace elvarin::engine {
namespace {

void add_cached(SyncReport& report, const CachedOpening& cached) {
  report.counts += cached.counts;
  report.snapshot = cached.snapshot;
}

}  // namespace

std::expected<SyncReport, EngineError> Engine::State::open_catch_up() {
  if (!cache) return replay();
  if (!cache->database.empty()) {
    if (auto opened = open_shared()) return std::move(*opened);
    if (!shared_fallback) return replay();  // only a look at it (doctor), which could not take it
    cache_use = CacheUse::Off;
  }
  if (auto warm = warm_start()) return std::move(*warm);
  // (1) (2) A place that is not the user's own is not written either.
  if (cache_use == CacheUse::Refused) return replay();
  if (auto warm = take_turn_to_replay([&] { return warm_start(); })) return std::move(*warm);
  if (cache_use == CacheUse::Refused) return replay();  // found so after a wait

  ledger.emplace();
  auto report = replay();
  if (report && report->problems.empty()) {
    keep_opening(*report);
  } else {
    replay_lock.reset();  // no cache will come of it
  }
  ledger.reset();
  return report;
}

std::optional<SyncReport> Engine::State::take_turn_to_replay(
    const std::function<std::optional<SyncReport>()>& try_again) {
  if (!replay_turn) return std::nullopt;
  auto lock = open_replay_lock(*cache);
  if (!lock) return std::nullopt;
  auto taken = platform::try_lock_exclusive(*lock);
  if (!taken) return std::nullopt;
  if (!*taken) {
    if (replay_turn->on_wait) replay_turn->on_wait();
    // Whether the holder gave the lock back or the wait ran out, the cache may be there now.
    (void)platform::wait_until_unlocked(*lock, replay_turn->wait);
    if (auto warm = try_again()) return warm;
    if (cache_use == CacheUse::Refused) return std::nullopt;
    taken = platform::try_lock_exclusive(*lock);
    if (!taken || !*taken) return std::nullopt;
  }
  replay_lock = std::move(*lock);
  return std::nullopt;
}

std::optional<SyncReport> Engine::State::warm_start() {
  auto loaded = read_cache(*cache);  // (1) to (5)
  if (!loaded) {
    cache_use = loaded.error().use;
    cache_refusal = loaded.error().refusal;
    return std::nullopt;
  }
  auto warm = store::Store::open_image(std::move(loaded->image));
  if (!warm) {
    cache_use = CacheUse::Unusable;
    return std::nullopt;
  }
  const CachedOpening& cached = loaded->opening;
  const Mark before = mark();
  std::swap(store, *warm);  // *warm now holds the fresh store, kept for a replay
  // (10)
  observe_newest(cached.ledger);
  ledger = cached.ledger;

  const IdentityTrust trust{.allowed = !check_every_byte && backend->identities_trusted(),
                            .now_ns = platform::wall_clock_ns()};
  auto caught = catch_up();
  if (!caught || !caught->problems.empty() || caught->snapshot ||  // (6)
      !seals_kept(cached.ledger.seals, ledger->seals) ||           // (7)
      !folder_matches(*backend, *ledger, ledger->seals, trust) ||  // (8)
      !read_in_order(cached.ledger, *ledger)) {                    // (9)
    std::swap(store, *warm);
    go_back_to(before);
    ledger.reset();
    cache_use = CacheUse::Outdated;
    return std::nullopt;
  }
  cache_use = CacheUse::Loaded;
  if (!read_only) restore_segment_ops(cached.ledger);
  // What this check found verified is worth a new cache too.
  const bool read_new = caught->counts.ops > 0 || ledger->verified != cached.ledger.verified;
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
  kept = KeptOpening{opening_of(report, *cache, std::move(*ledger)), store.version()};
  ledger.reset();
}

CacheUse Engine::cache_use() const { return state_->cache_use; }

const std::optional<ProjectionCache>& Engine::cache() const { return state_->cache; }

const std::optional<CacheRefusal>& Engine::cache_refusal() const { return state_->cache_refusal; }

std::optional<CacheWrite> Engine::take_cache_write() {
  State& engine = *state_;
  if (!engine.kept) return std::nullopt;
  State::KeptOpening kept = std::move(*engine.kept);
  engine.kept.reset();
  // Whatever comes of it, this opening is done with the replay lock once it returns.
  platform::UniqueFd replay_lock = std::move(engine.replay_lock);
  if (engine.store.version() != kept.version) return std::nullopt;
  // A seal written after the catch-up (the writer's open tail) is in our record by now.
  kept.opening.ledger.seals.erase(engine.device);
  if (!engine.info.segments.empty()) kept.opening.ledger.seals.emplace(engine.device, engine.info.segments);

  auto image = engine.store.image();
  if (!image) return std::nullopt;
  auto content = encode_cache(std::move(*image), kept.opening);
  if (!content) return std::nullopt;
  return CacheWrite(*engine.cache, std::move(*content), std::move(replay_lock));
}

}  // namespace elvarin::engine
