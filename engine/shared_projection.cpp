// The shared projection: one database per library and build that every server of the library opens in
// place. A start takes it when a catch-up from it still equals a replay; else it replays in its turn
// and copies what it built into it. Every later catch-up and commit is a turn of writing on it. The
// numbers are the invariants of engine/projection_cache.hpp.
#include <optional>
#include <string>
#include <utility>

#include "engine/state.hpp"
#include "platform/file_identity.hpp"
#include "platform/file_system_kind.hpp"
#include "platform/private_files.hpp"

namespace elvarin::engine {
namespace {

constexpr std::string_view kCompanions[] = {"", "-wal", "-shm"};

std::unexpected<EngineError> store_failure(store::StoreError error) { return fail(std::move(error)); }

// Why the shared projection's place cannot be used.
struct PlaceMiss {
  SharedFallback fallback;
  std::optional<CacheRefusal> refusal;  // (1) (2): neither it nor the cache file is used
};

std::unexpected<PlaceMiss> refused(const ProjectionCache& cache, const platform::PrivateRefusal& why,
                                   std::optional<std::string> file) {
  const std::filesystem::path shown = file ? cache.folder / *file : cache.folder;
  return std::unexpected(PlaceMiss{SharedFallback{SharedFallback::Reason::Refused, shown.string()},
                                   CacheRefusal{file.has_value(), why, file.value_or("")}});
}

// (11) The place of the database, or why it cannot be used.
std::expected<std::filesystem::path, PlaceMiss> database_place(const ProjectionCache& cache) {
  auto folder = platform::open_private_folder(cache.folder, true);  // (1)
  if (!folder) {
    if (folder.error().reason == platform::NotPrivate::Unopenable) {
      return std::unexpected(PlaceMiss{SharedFallback{SharedFallback::Reason::Failed, folder.error().error.message()}, {}});
    }
    return refused(cache, folder.error(), std::nullopt);
  }
  if (!platform::trusts_file_identity(platform::file_system_kind(cache.folder))) {
    return std::unexpected(PlaceMiss{SharedFallback{SharedFallback::Reason::NotLocal, cache.folder.string()}, {}});
  }
  for (std::string_view companion : kCompanions) {
    const std::string name = cache.database + std::string(companion);
    auto file = platform::open_private_file(folder->get(), name);  // (2)
    if (!file && file.error().reason != platform::NotPrivate::Missing) return refused(cache, file.error(), name);
  }
  // Created here, 0600: SQLite would create it readable by others, and gives its -wal and -shm the
  // database's own mode.
  if (auto created = platform::open_or_create_private_file(folder->get(), cache.database); !created) {
    return refused(cache, created.error(), cache.database);
  }
  return cache.folder / cache.database;
}

// (4) The opening that kept `bytes` hold, when they can be read and name this cache.
std::optional<CachedOpening> opening_named(std::string_view bytes, const ProjectionCache& cache) {
  CachedOpening opening;
  if (!decode_opening(bytes, opening) || !names_this_cache(opening, cache)) return std::nullopt;
  return opening;
}

SharedFallback failed(const store::StoreError& error) {
  return SharedFallback{SharedFallback::Reason::Failed, error.message()};
}

}  // namespace

std::expected<void, EngineError> Engine::State::in_shared_turn(
    const std::function<std::expected<void, EngineError>(bool&)>& body) {
  auto turn = store.begin_write_turn();
  if (!turn) return store_failure(std::move(turn.error()));
  // (12) Another process's turn may have moved the rows: start again from the opening it wrote.
  if (turn->others_wrote() || shared_stale) {
    auto bytes = store.kept_opening();
    if (!bytes) return store_failure(std::move(bytes.error()));
    auto read = *bytes ? opening_named(**bytes, *cache) : std::nullopt;
    shared_trusted = read.has_value();
    shared = shared_trusted ? std::move(*read) : CachedOpening{};
    shared_stale = false;
  }
  observe_newest(shared->ledger);
  ledger = std::move(shared->ledger);
  bool wrote = false;
  auto result = body(wrote);
  shared->ledger = std::move(*ledger);
  ledger.reset();
  if (!result) {
    shared_stale = true;  // rolled back with the turn
    return result;
  }
  if (wrote && shared_trusted) {
    if (auto kept = store.keep_opening(encode_opening(*shared)); !kept) {
      shared_stale = true;
      return store_failure(std::move(kept.error()));
    }
  }
  if (auto committed = turn->commit(); !committed) {
    shared_stale = true;
    return store_failure(std::move(committed.error()));
  }
  return {};
}

std::expected<SyncReport, EngineError> Engine::State::shared_catch_up() {
  SyncReport report;
  auto done = in_shared_turn([&](bool& wrote) -> std::expected<void, EngineError> {
    auto caught = catch_up();
    if (!caught) return std::unexpected(std::move(caught.error()));
    report = std::move(*caught);
    // Another process applied lines of our current segment that we did not write: a clone's.
    if (!read_only && !cloned) {
      auto cursor = store.cursor(device, segment);
      if (!cursor) return fail(std::move(cursor.error()));
      if (*cursor > own_end) {
        cloned = true;
        report.cloned = true;
      }
    }
    if (!report.problems.empty() && shared_trusted) {
      // (14) A replay might have met them in another order: the next start replays.
      shared_trusted = false;
      if (auto forgotten = store.keep_opening({}); !forgotten) return fail(std::move(forgotten.error()));
    }
    shared->counts += report.counts;
    if (report.snapshot) shared->snapshot = report.snapshot;
    wrote = report.counts.ops > 0 || report.snapshot.has_value();
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return report;
}

std::optional<SyncReport> Engine::State::adopt_shared(store::Store& shared_store) {
  auto turn = shared_store.begin_write_turn();
  if (!turn) return std::nullopt;
  auto bytes = shared_store.kept_opening();
  if (!bytes || !*bytes) {
    cache_use = CacheUse::Missing;
    return std::nullopt;
  }
  auto named = opening_named(**bytes, *cache);  // (4)
  if (!named) {
    cache_use = CacheUse::Unusable;
    return std::nullopt;
  }
  CachedOpening cached = std::move(*named);
  if (check_every_byte && !shared_store.check_every_page()) {  // (13)
    cache_use = CacheUse::Damaged;
    return std::nullopt;
  }
  const Mark before = mark();
  std::swap(store, shared_store);  // shared_store now holds the private store, kept for a replay
  observe_newest(cached.ledger);  // (10)
  ledger = cached.ledger;

  const IdentityTrust trust{.allowed = !check_every_byte && backend->identities_trusted(),
                            .now_ns = platform::wall_clock_ns()};  // (13)
  auto caught = catch_up();
  if (!caught || !caught->problems.empty() || caught->snapshot ||  // (6)
      !seals_kept(cached.ledger.seals, ledger->seals) ||           // (7)
      !folder_matches(*backend, *ledger, ledger->seals, trust) ||  // (8)
      !read_in_order(cached.ledger, *ledger)) {                    // (9)
    std::swap(store, shared_store);
    go_back_to(before);
    ledger.reset();
    cache_use = CacheUse::Outdated;
    return std::nullopt;  // the turn rolls back what the attempt applied
  }
  if (!read_only) restore_segment_ops(cached.ledger);
  cached.counts += caught->counts;
  cached.ledger = std::move(*ledger);
  ledger.reset();
  // Only looking (doctor): nothing is written, not even what this check found.
  if (replay_turn) {
    if (!store.keep_opening(encode_opening(cached)) || !turn->commit()) {
      std::swap(store, shared_store);
      go_back_to(before);
      cache_use = CacheUse::Unusable;
      return std::nullopt;
    }
  }
  caught->counts = cached.counts;
  caught->snapshot = cached.snapshot;
  shared = std::move(cached);
  shared_trusted = true;
  shared_stale = !replay_turn;  // a look's turn rolled back: a later turn reads what the database holds
  cache_use = CacheUse::Loaded;
  return std::move(*caught);
}

std::optional<std::expected<SyncReport, EngineError>> Engine::State::open_shared() {
  auto place = database_place(*cache);
  if (!place) {
    shared_fallback = std::move(place.error().fallback);
    if (!place.error().refusal) return std::nullopt;
    // (1) (2) A place that is not the user's own is not written either, the cache file included.
    cache_use = CacheUse::Refused;
    cache_refusal = std::move(place.error().refusal);
    return replay();
  }
  auto shared_store = store::Store::open_shared(*place, kReplayWait);
  if (!shared_store) {
    shared_fallback = failed(shared_store.error());
    return std::nullopt;
  }
  if (auto adopted = adopt_shared(*shared_store)) return std::move(*adopted);
  if (!replay_turn) return std::nullopt;  // a look (doctor) replays privately
  const CacheUse found = cache_use;
  if (auto adopted = take_turn_to_replay([&] { return adopt_shared(*shared_store); })) return std::move(*adopted);
  cache_use = found;

  ledger.emplace();
  auto report = replay();
  if (!report || !report->problems.empty()) {
    ledger.reset();
    replay_lock.reset();
    return report;  // a library that cannot be cached stays private, as with the cache file
  }
  CachedOpening opening = opening_of(*report, *cache, std::move(*ledger));
  ledger.reset();
  // (14) The rows and what produced them go into the database together.
  auto copied = store.keep_opening(encode_opening(opening));
  if (copied) copied = store.copy_into(*shared_store);
  replay_lock.reset();
  if (!copied) {
    shared_fallback = failed(copied.error());
    return report;
  }
  store = std::move(*shared_store);  // frees the replay's projection
  // What outlives the replay was allocated among its rows, a few small blocks on each page that the
  // system could otherwise have back: copied now into the memory freed with them.
  shared.emplace();
  if (!decode_opening(encode_opening(opening), *shared)) shared = std::move(opening);
  segment_ops = std::vector<sync::Op>(segment_ops.begin(), segment_ops.end());
  shared_trusted = true;
  return report;
}

bool Engine::shares_projection() const { return state_->shared.has_value(); }

const std::optional<SharedFallback>& Engine::shared_fallback() const { return state_->shared_fallback; }

}  // namespace elvarin::engine
