// Writing: our operations go to the current segment in one append, then into the projection.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/state.hpp"

namespace elvarin::engine {
namespace {

constexpr std::uint32_t kWrittenFormat = 1;

// Lines of our current segment past the cursor that we did not write mean that another process
// writes under our device name. Returns the cursor.
std::expected<std::uint64_t, EngineError> cursor_without_other_writer(Engine::State& engine) {
  auto cursor = engine.store.cursor(engine.device, engine.segment);
  if (!cursor) return fail(std::move(cursor.error()));
  auto foreign = engine.backend->read_from(sync::journal_path(engine.device, engine.segment), *cursor);
  if (!foreign && foreign.error().kind != sync::StorageError::Kind::NotFound) return fail(std::move(foreign.error()));
  if (foreign && !foreign->empty()) {
    engine.cloned = true;
    return fail(DeviceCloned{engine.device});
  }
  return *cursor;
}

std::expected<void, EngineError> prepare_segment(Engine::State& engine) {
  if (engine.unapplied) {
    SyncReport ignored;
    if (auto settled = engine.sync_segment(engine.device, engine.segment, nullptr, ignored); !settled) return settled;
    if (engine.cloned) return fail(DeviceCloned{engine.device});
  }
  auto cursor = cursor_without_other_writer(engine);
  if (!cursor) return std::unexpected(cursor.error());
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

}  // namespace

std::expected<void, EngineError> Engine::State::commit(std::vector<Spec> specs) {
  if (specs.empty()) return {};
  if (read_only) return fail(ReadOnly{});
  if (cloned) return fail(DeviceCloned{device});
  auto prepared = needs_recovery ? recover_segment(*this) : prepare_segment(*this);
  if (!prepared) return prepared;

  std::uint64_t now = time->now_ms();
  std::uint64_t seq_before = seq;
  std::vector<sync::Op> ops;
  ops.reserve(specs.size());
  std::string lines;
  for (auto& spec : specs) {
    ++seq;
    sync::Op op{.id = device + "-" + std::to_string(seq),
                .device = device,
                .seq = seq,
                .schema = kWrittenFormat,
                .hlc = clock.tick(now),
                .entity = std::move(spec.entity),
                .entity_id = std::move(spec.entity_id),
                .change = std::move(spec.change)};
    auto line = sync::encode_op(op);
    if (!line) return fail(JsonFailure{line.error().message});  // the numbers taken stay used
    lines += *line;
    ops.push_back(std::move(op));
  }

  auto cursor = store.cursor(device, segment);
  if (!cursor) return fail(std::move(cursor.error()));
  std::uint64_t end = *cursor + lines.size();
  if (auto appended = backend->append(sync::journal_path(device, segment), lines); !appended) {
    seq = seq_before;
    needs_recovery = true;
    unapplied = UnappliedAppend{segment, end};
    return fail(std::move(appended.error()));
  }
  auto stats = store.apply_batch(ops, store::BatchCursor{device, segment, end, seq});
  if (!stats) {
    unapplied = UnappliedAppend{segment, end};
    return fail(std::move(stats.error()));
  }
  return {};
}

}  // namespace elvarin::engine
