// Internal to the engine: its fields, and the steps that opening, catch-up and commit share.
#pragma once

#include <cstdint>
#include <functional>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/cache_file.hpp"
#include "engine/engine.hpp"
#include "engine/projection_cache.hpp"
#include "engine/read_ledger.hpp"
#include "platform/unique_fd.hpp"

namespace elvarin::engine {

template <class Reason>
std::unexpected<EngineError> fail(Reason reason) {
  return std::unexpected(EngineError{std::move(reason)});
}

// Bytes this engine appended to its current segment that the projection does not hold yet: the store
// failed after the append, or the append failed part way. They end at or before `end`; the catch-up
// applies them as the engine's own instead of taking them for another writer's.
struct UnappliedAppend {
  std::string segment;
  std::uint64_t end = 0;
};

// The device records last read, with the text each was parsed from: a catch-up reads every record
// again, and a record that did not change is not parsed again.
class RecordTexts {
 public:
  // The record that `text`, read from devices/<name>, holds; nullptr when it is not one.
  const sync::DeviceInfo* read(const std::string& name, std::string text);

 private:
  struct Parsed {
    std::string text;
    std::optional<sync::DeviceInfo> record;
  };
  std::map<std::string, Parsed, std::less<>> parsed_;
};

struct Engine::State {
  State(store::Store projection, std::unique_ptr<sync::StorageBackend> folder, std::string device_name,
        EngineOptions options);

  std::unique_ptr<sync::StorageBackend> backend;
  sync::HlcClock clock;
  std::string device;
  sync::DeviceInfo info;  // our record as last read or written
  std::string segment{sync::kFirstSegment};
  store::Store store;
  std::uint64_t seq = 0;  // the last sequence number used
  std::uint64_t segment_limit;
  bool needs_recovery = false;  // an append failed: the next commit re-reads and seals the segment first
  bool replaying = false;       // our own journal is being replayed at open: not another writer's lines
  bool cloned = false;          // another process writes under our device name; never cleared
  bool read_only = false;
  std::unique_ptr<Clock> time;
  std::optional<UnappliedAppend> unapplied;
  RecordTexts records;  // of the other devices
  // Our operations in the current segment, as read at opening and written since: should a sync
  // service put back an older copy of the segment, the ones it lost are written again from here.
  std::vector<sync::Op> segment_ops;
  std::vector<sync::Op> to_rewrite;  // lost lines waiting for the next append, which writes them first
  std::vector<Problem> noticed;      // found by a commit; handed out with the next catch-up's report
  std::optional<ProjectionCache> cache;
  CacheUse cache_use = CacheUse::Off;
  std::optional<CacheRefusal> cache_refusal;  // when cache_use is Refused
  std::optional<ReadLedger> ledger;  // set while the opening reads: what went into the projection
  std::optional<ReplayTurn> replay_turn;
  // Held from a replay for the cache until the cache write it offers is done (or none is offered).
  platform::UniqueFd replay_lock;
  // The opening a cache can be made of, with the projection's version at its end; taken once.
  struct KeptOpening {
    CachedOpening opening;
    std::uint64_t version = 0;
  };
  std::optional<KeptOpening> kept;
  // Set while `store` is the shared projection: what produced its rows as this process last read or
  // wrote it (its ledger lent to `ledger` during each turn); stale after a turn that failed.
  std::optional<CachedOpening> shared;
  bool shared_trusted = false;  // a start may take the shared projection for a replay
  bool shared_stale = false;
  std::optional<SharedFallback> shared_fallback;
  bool check_every_byte = false;
  // Bytes of the current segment known to be ours: another process that applied more of it to the
  // shared projection read a clone's lines.
  std::uint64_t own_end = 0;

  // catch_up.cpp
  std::expected<SyncReport, EngineError> catch_up();
  // The catch-up of an opening, its rows resolved in memory and written once at its end.
  std::expected<SyncReport, EngineError> replay();
  // Reads the new part of log/<device>/<segment> (checked against `seal` when there is one) into the
  // projection; damaged and incomplete files go to the report.
  std::expected<void, EngineError> sync_segment(std::string_view device_name, std::string_view segment_name,
                                                const sync::SegmentSeal* seal, SyncReport& report);

  // warm_start.cpp
  // The opening's catch-up: from the cache when it still matches the library, else a replay.
  std::expected<SyncReport, EngineError> open_catch_up();
  // The catch-up from the cache; nothing, with cache_use saying why, when the opening must replay
  // (the engine is then as before the attempt).
  std::optional<SyncReport> warm_start();
  // The replay lock, when another start holds it: waits for it (once, within its bound), then tries
  // the cache that start wrote. The lock is ours afterwards when it was free; nothing when the
  // opening must replay.
  std::optional<SyncReport> take_turn_to_replay(const std::function<std::optional<SyncReport>()>& try_again);
  // Our operations of the current segment that the cache holds, put before those the catch-up read,
  // as a replay would have read them all.
  void restore_segment_ops(const ReadLedger& cached);
  // Keeps what the opening read, with `report`, for the cache write; the ledger is used up.
  void keep_opening(const SyncReport& report);

  // What a catch-up moves besides the store, to go back to when a start from a cache gives it up.
  struct Mark {
    sync::HlcClock clock;
    std::uint64_t seq;
    bool cloned;
  };
  Mark mark() const { return {clock, seq, cloned}; }
  void go_back_to(const Mark& mark) {
    clock = mark.clock;
    seq = mark.seq;
    cloned = mark.cloned;
  }

  // (10) Goes on from the newest clock among the operations `read` lists, as a replay of them would.
  void observe_newest(const ReadLedger& read) {
    clock.observe(sync::Hlc{read.newest_wall_ms, read.newest_counter, device}, time->now_ms());
  }

  // shared_projection.cpp
  // The opening from the shared projection, rebuilding it when it cannot be trusted; nothing when the
  // engine must go on with a private projection (shared_fallback says why, unless there is no place).
  std::optional<std::expected<SyncReport, EngineError>> open_shared();
  // The shared projection when it still equals a replay of the library, caught up; nothing otherwise
  // (the engine then as before).
  std::optional<SyncReport> adopt_shared(store::Store& shared_store);
  // Runs `body` in one turn of writing of the shared projection, with the ledger lent to `ledger`;
  // the opening is written back when `body` sets its flag (it read or wrote something).
  std::expected<void, EngineError> in_shared_turn(const std::function<std::expected<void, EngineError>(bool&)>& body);
  std::expected<SyncReport, EngineError> shared_catch_up();

  // writer_open.cpp
  std::expected<void, EngineError> declare_device();
  std::expected<void, EngineError> seal_open_tail();
  std::expected<void, EngineError> write_info(const sync::DeviceInfo& record);
  // The seal of one of our segments: up to `length` when `exact`, else up to its last line feed;
  // none when the file does not exist.
  std::expected<std::optional<sync::SegmentSeal>, EngineError> seal_of_file(std::string_view segment_name,
                                                                            bool exact, std::uint64_t length);
  // Seals the current segment at the store's cursor and makes the next one current.
  std::expected<void, EngineError> seal_current();
  // Records `seal` for the current segment (the record in memory changes once the file is written),
  // then makes the next segment current.
  std::expected<void, EngineError> seal_and_advance(sync::SegmentSeal seal);

  // commit.cpp
  std::expected<void, EngineError> commit(std::vector<UnstampedOp> ops);
  // The commit itself, within the shared projection's turn when there is one.
  std::expected<void, EngineError> commit_now(std::vector<UnstampedOp> ops);

  // The wall clock as a signed instant, for the times written into fields.
  std::int64_t now_instant();
};

}  // namespace elvarin::engine
