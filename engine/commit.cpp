// Writing: our operations go to the current segment in one append, then into the projection.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/state.hpp"

namespace elvarin::engine {
namespace {

constexpr std::uint32_t kWrittenFormat = 1;

enum class SegmentEnd { AsWritten, Cut };

// Our current segment must end exactly where our last line ended. Longer: another process writes
// under our device name (DeviceCloned). Shorter, or ending inside a line: a sync service put back an
// older copy, and appending there would glue our line to half of another.
std::expected<SegmentEnd, EngineError> current_segment_end(Engine::State& engine) {
  auto cursor = engine.store.cursor(engine.device, engine.segment);
  if (!cursor) return fail(std::move(cursor.error()));
  // From the line feed that ends our last line, when there is one: it must be the file's last byte.
  const std::uint64_t last_byte = *cursor == 0 ? 0 : *cursor - 1;
  const std::size_t expected = *cursor == 0 ? 0 : 1;
  auto tail = engine.backend->read_from(sync::journal_path(engine.device, engine.segment), last_byte);
  if (!tail) {
    if (tail.error().kind != sync::StorageError::Kind::NotFound) return fail(std::move(tail.error()));
    return expected == 0 ? SegmentEnd::AsWritten : SegmentEnd::Cut;
  }
  if (tail->size() > expected) {
    engine.cloned = true;
    return fail(DeviceCloned{engine.device});
  }
  if (tail->size() < expected || (expected == 1 && tail->front() != '\n')) return SegmentEnd::Cut;
  return SegmentEnd::AsWritten;
}

// Our operations of the current segment that `kept` (what the file still holds) lacks.
std::vector<sync::Op> lost_operations(const Engine::State& engine, std::string_view kept) {
  std::set<std::uint64_t> held;
  for (const auto& op : sync::read_ops(kept).ops) {
    if (op.device == engine.device) held.insert(op.seq);
  }
  std::vector<sync::Op> lost;
  for (const auto& op : engine.segment_ops) {
    if (!held.contains(op.seq)) lost.push_back(op);
  }
  return lost;
}

// The segment is sealed at what it still holds, so that no reader waits for more and no seal covers
// less than readers can read; the lines it lost are written again, with their own numbers and
// clocks, at the head of the next append, so every device ends with the same projection.
std::expected<void, EngineError> go_on_after_cut(Engine::State& engine) {
  const std::string path = sync::journal_path(engine.device, engine.segment);
  auto held = engine.backend->read(path);
  if (!held && held.error().kind != sync::StorageError::Kind::NotFound) return fail(std::move(held.error()));
  const std::string content = held ? std::move(*held) : std::string();
  const std::uint64_t readable = content.rfind('\n') == std::string::npos ? 0 : content.rfind('\n') + 1;
  const std::string_view kept = std::string_view(content).substr(0, readable);

  std::vector<sync::Op> lost = lost_operations(engine, kept);
  if (auto sealed = engine.seal_and_advance({.bytes = readable, .sha256 = sync::sha256_hex(kept)}); !sealed) return sealed;
  engine.to_rewrite.insert(engine.to_rewrite.end(), std::make_move_iterator(lost.begin()),
                           std::make_move_iterator(lost.end()));
  engine.noticed.push_back({Problem::Kind::OwnSegmentCut, path, readable, {}});
  return {};
}

std::expected<void, EngineError> prepare_segment(Engine::State& engine) {
  if (engine.unapplied) {
    SyncReport ignored;
    if (auto settled = engine.sync_segment(engine.device, engine.segment, nullptr, ignored); !settled) return settled;
    if (engine.cloned) return fail(DeviceCloned{engine.device});
  }
  auto end = current_segment_end(engine);
  if (!end) return std::unexpected(end.error());
  if (*end == SegmentEnd::Cut) return go_on_after_cut(engine);

  auto cursor = engine.store.cursor(engine.device, engine.segment);
  if (!cursor) return fail(std::move(cursor.error()));
  // A failed seal leaves the cursor above the limit, so the next commit tries again.
  if (*cursor >= engine.segment_limit) (void)engine.seal_current();
  return {};
}

// After a failed append: take in whatever complete lines did reach the file, as ours, then seal the
// segment at them so that a half-written line stays outside every seal.
std::expected<void, EngineError> recover_segment(Engine::State& engine) {
  bool was_replaying = engine.replaying;
  engine.replaying = true;
  SyncReport ignored;
  auto reread = engine.sync_segment(engine.device, engine.segment, nullptr, ignored);
  engine.replaying = was_replaying;
  if (!reread) return reread;

  auto known = engine.store.known_seq(engine.device);
  if (!known) return fail(std::move(known.error()));
  engine.seq = std::max(engine.seq, *known);
  return engine.seal_current();
}

// The operations of one append and their journal lines.
struct Stamped {
  std::vector<sync::Op> ops;
  std::string lines;
};

// Lines to write again come first, unchanged; each new operation then gets the next sequence number
// and a clock tick. On a failure the numbers taken stay used.
std::expected<Stamped, EngineError> stamp(Engine::State& engine, std::vector<UnstampedOp> ops) {
  Stamped stamped;
  stamped.ops = engine.to_rewrite;
  stamped.ops.reserve(stamped.ops.size() + ops.size());
  const std::uint64_t now = engine.time->now_ms();
  for (auto& unstamped : ops) {
    ++engine.seq;
    stamped.ops.push_back(sync::Op{.id = engine.device + "-" + std::to_string(engine.seq),
                                   .device = engine.device,
                                   .seq = engine.seq,
                                   .schema = kWrittenFormat,
                                   .hlc = engine.clock.tick(now),
                                   .entity = std::move(unstamped.entity),
                                   .entity_id = std::move(unstamped.entity_id),
                                   .change = std::move(unstamped.change)});
  }
  for (const auto& op : stamped.ops) {
    auto line = sync::encode_op(op);
    if (!line) return fail(JsonFailure{line.error().message});
    stamped.lines += *line;
  }
  return stamped;
}

// One append, then the projection. A failed append gives the numbers back and leaves the segment to
// be repaired by the next commit.
std::expected<void, EngineError> append_and_apply(Engine::State& engine, Stamped stamped, std::uint64_t seq_before) {
  auto cursor = engine.store.cursor(engine.device, engine.segment);
  if (!cursor) return fail(std::move(cursor.error()));
  const std::uint64_t end = *cursor + stamped.lines.size();
  if (auto appended = engine.backend->append(sync::journal_path(engine.device, engine.segment), stamped.lines);
      !appended) {
    engine.seq = seq_before;
    engine.needs_recovery = true;
    engine.unapplied = UnappliedAppend{engine.segment, end};
    return fail(std::move(appended.error()));
  }
  engine.to_rewrite.clear();
  engine.own_end = end;
  engine.segment_ops.insert(engine.segment_ops.end(), stamped.ops.begin(), stamped.ops.end());
  auto stats = engine.store.apply_batch(stamped.ops, store::BatchCursor{engine.device, engine.segment, end, engine.seq});
  if (!stats) {
    engine.unapplied = UnappliedAppend{engine.segment, end};
    return fail(std::move(stats.error()));
  }
  // Within a turn of the shared projection: what produced its rows grows with them.
  if (engine.ledger) {
    engine.ledger->note_segment(sync::journal_path(engine.device, engine.segment), *cursor, stamped.lines, false);
    if (!stamped.ops.empty()) engine.ledger->note_clock(stamped.ops.back().hlc);
  }
  if (engine.shared) {
    engine.shared->counts += OpCounts{.ops = stamped.ops.size(),
                                      .applied = stats->applied,
                                      .stale = stats->stale,
                                      .invalid = stats->invalid,
                                      .unrecognized = stats->unrecognized};
  }
  return {};
}

}  // namespace

std::expected<void, EngineError> Engine::State::commit(std::vector<UnstampedOp> ops) {
  if (ops.empty()) return {};
  if (read_only) return fail(ReadOnly{});
  if (cloned) return fail(DeviceCloned{device});
  if (shared) {
    return in_shared_turn([&](bool& wrote) {
      wrote = true;
      return commit_now(std::move(ops));
    });
  }
  return commit_now(std::move(ops));
}

std::expected<void, EngineError> Engine::State::commit_now(std::vector<UnstampedOp> ops) {
  auto prepared = needs_recovery ? recover_segment(*this) : prepare_segment(*this);
  if (!prepared) return prepared;

  const std::uint64_t seq_before = seq;
  auto stamped = stamp(*this, std::move(ops));
  if (!stamped) return std::unexpected(stamped.error());
  return append_and_apply(*this, std::move(*stamped), seq_before);
}

}  // namespace elvarin::engine
