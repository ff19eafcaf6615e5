// The engine owns one library and its projection: it replays every device's journal and the app's
// snapshots, catches up before every request, and writes this device's changes to its own journal.
// Opened read-only it never writes anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/batch.hpp"
#include "engine/clock.hpp"
#include "engine/patch.hpp"
#include "engine/projection_cache.hpp"
#include "engine/report.hpp"
#include "model/id.hpp"
#include "model/rank.hpp"
#include "store/store.hpp"
#include "sync/hlc.hpp"
#include "sync/journal.hpp"
#include "sync/library.hpp"
#include "sync/storage.hpp"

namespace elvarin::engine {

inline constexpr std::uint64_t kSegmentLimit = 524288;  // a segment is sealed before an append once this big
inline constexpr std::string_view kReadOnlyDevice = "read-only";
// Four times the longest replay measured (10^6 operations, years of use, with its cache write): a
// start that holds the replay lock longer is stopped rather than slow, and the waiter replays itself.
inline constexpr std::chrono::milliseconds kReplayWait{60'000};

struct JsonFailure {
  std::string message;
};
struct NotFound {
  std::string what;  // "item <id>"
};
struct InvalidDevice {
  std::string name;
};
struct DeviceCloned {
  std::string device;
};
struct ReadOnly {};
struct NewerFormat {
  std::uint32_t found = 0;
  std::uint32_t supported = 1;
};

struct EngineError {
  std::variant<store::StoreError, sync::StorageError, JsonFailure, model::RankError, NotFound, InvalidDevice,
               DeviceCloned, ReadOnly, NewerFormat>
      reason;

  template <class T>
  bool is() const { return std::holds_alternative<T>(reason); }
  std::string message() const;
};

// How an opening waits while another start replays for the cache.
struct ReplayTurn {
  std::chrono::milliseconds wait = kReplayWait;  // the longest it waits before replaying on its own
  std::function<void()> on_wait = nullptr;        // called as it begins to wait
};

// What an opening may set; the defaults are the program's own.
struct EngineOptions {
  std::unique_ptr<Clock> time = std::make_unique<SystemClock>();  // stamps operations, gives "today"
  std::uint64_t segment_limit = kSegmentLimit;  // the current segment is sealed before an append once this big
  // This machine's copy of the projection: loaded instead of a replay when it still matches the
  // library, written again by the caller (take_cache_write). Answers and reports are the same with it.
  std::optional<ProjectionCache> cache = std::nullopt;
  // Given, an opening that finds no cache it may use replays in its turn (engine/projection_cache.hpp).
  // For callers that write the cache the opening offers: one that only looks at it (doctor) neither
  // waits for a replay nor makes others wait for its own.
  std::optional<ReplayTurn> replay_turn = std::nullopt;
  // Every byte the cache was built from is read again, even of files whose identity is unchanged.
  bool check_every_byte = false;
};

// One operation to write, before the commit gives it this device, a sequence number and a clock.
struct UnstampedOp {
  std::string entity;
  std::string entity_id;
  sync::Change change;
};

class Engine {
 public:
  struct Opened;

  // Replays the library without a device of its own; the engine never writes anything. Fails with
  // Storage, Store or NewerFormat; damaged and pending files are only listed in the report. With a
  // cache in the options, a projection kept on this machine that still matches the library is
  // loaded instead of replaying; the engine and its report are the same either way (see cache_use).
  static std::expected<Opened, EngineError> open_read_only(store::Store store,
                                                           std::unique_ptr<sync::StorageBackend> backend,
                                                           EngineOptions options = {});
  // Opens as the writer of `device`: validates the name (InvalidDevice, nothing touched), reads or
  // writes its record, seals what a crash left unsealed, replays the library, and goes on in a fresh
  // segment if the current one ends in bytes it could not read. The cache as for open_read_only.
  static std::expected<Opened, EngineError> open_as_writer(store::Store store,
                                                           std::unique_ptr<sync::StorageBackend> backend,
                                                           std::string device, EngineOptions options = {});

  Engine(Engine&&) noexcept;
  Engine& operator=(Engine&&) noexcept;
  ~Engine();

  // Catches up with what the app and the other devices wrote since the last call: new snapshots, new
  // journal bytes, seal checks. Operations applied before a failure stay applied.
  std::expected<SyncReport, EngineError> catch_up();

  const store::Store& store() const;
  bool read_only() const;
  bool cloned() const;
  const std::string& device() const;
  // The wall clock the engine stamps with; the tools take "today" from it too.
  std::uint64_t now_ms();

  // What the opening made of its projection cache, and the cache it was given.
  CacheUse cache_use() const;
  const std::optional<ProjectionCache>& cache() const;
  // Why the cache was refused, when cache_use() is Refused.
  const std::optional<CacheRefusal>& cache_refusal() const;
  // Whether the projection is the library's shared one; when it is not although one was asked for,
  // why (nothing when the library could only have a private one, e.g. with damaged files).
  bool shares_projection() const;
  const std::optional<SharedFallback>& shared_fallback() const;
  // The cache file to write when the opening read something that the cache does not hold yet (it
  // replayed, or caught up on new bytes), made from the projection as the opening left it and taken
  // once; nothing when there is nothing new, when the opening met damaged files, when the projection
  // changed since, or when there is no memory to copy it (the next start then replays again). An
  // opening that replayed for the cache holds its replay lock until this is called and the write it
  // returns is done or dropped: other starts of the library wait for it meanwhile.
  std::optional<CacheWrite> take_cache_write();

  // Appends the changes to this device's journal in one write and applies them to the projection.
  // An empty list succeeds at once. Fails with ReadOnly, DeviceCloned (now or ever before), Json,
  // Storage (the append failed: nothing of it counts, the next commit first repairs the segment) or
  // Store (the lines are in the journal; the next catch-up or commit applies them as ours).
  std::expected<void, EngineError> commit(std::vector<UnstampedOp> ops);

  // Writes every change of the batch in one commit, in the batch's order, with one time for all of
  // them. An item the batch patches that does not exist is NotFound ("item <id>") before anything is
  // written; otherwise fails as `commit` does. An empty batch writes nothing.
  std::expected<void, EngineError> commit_batch(ChangeBatch batch);

  // The item operations: each writes one Set of the entity "item" through `commit_batch` and fails as
  // it does. A new item is pending, not in the trash, ranked after every other, and returns its new id.
  std::expected<model::ItemId, EngineError> create_item(const NewItem& item);
  // Writes the patch's fields and `updated_at`. A missing item is NotFound ("item <id>"), checked
  // first; an empty patch of an existing item writes nothing.
  std::expected<void, EngineError> update_item(const model::ItemId& id, ItemPatch patch);
  // State "done", "dropped" or "pending", with `closed_at` now (null when reopened).
  std::expected<void, EngineError> complete(const model::ItemId& id);
  std::expected<void, EngineError> drop_item(const model::ItemId& id);
  std::expected<void, EngineError> reopen(const model::ItemId& id);

  struct State;  // every field of the engine

 private:
  explicit Engine(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

struct Engine::Opened {
  Engine engine;
  SyncReport report;
};

}  // namespace elvarin::engine
