#include "engine/engine.hpp"

#include <algorithm>
#include <limits>

#include "engine/state.hpp"

namespace elvarin::engine {

Engine::State::State(store::Store projection, std::unique_ptr<sync::StorageBackend> folder, std::string device_name,
                     EngineOptions options)
    : backend(std::move(folder)),
      clock(device_name),
      device(device_name),
      info{.device = device_name, .format = 1, .last_active_ms = 0, .segments = {}},
      store(std::move(projection)),
      segment_limit(options.segment_limit),
      time(std::move(options.time)),
      cache(std::move(options.cache)),
      replay_turn(std::move(options.replay_turn)),
      check_every_byte(options.check_every_byte) {}

std::int64_t Engine::State::now_instant() {
  constexpr auto kLatest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(time->now_ms(), kLatest));
}

Engine::Engine(std::unique_ptr<State> state) : state_(std::move(state)) {}
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;
Engine::~Engine() = default;

std::expected<Engine::Opened, EngineError> Engine::open_read_only(store::Store store,
                                                                  std::unique_ptr<sync::StorageBackend> backend,
                                                                  EngineOptions options) {
  auto state = std::make_unique<State>(std::move(store), std::move(backend), std::string(kReadOnlyDevice),
                                       std::move(options));
  state->read_only = true;
  auto report = state->open_catch_up();
  if (!report) return std::unexpected(std::move(report.error()));
  return Opened{Engine(std::move(state)), std::move(*report)};
}

std::expected<SyncReport, EngineError> Engine::catch_up() {
  return state_->shared ? state_->shared_catch_up() : state_->catch_up();
}

const store::Store& Engine::store() const { return state_->store; }
bool Engine::read_only() const { return state_->read_only; }
bool Engine::cloned() const { return state_->cloned; }
const std::string& Engine::device() const { return state_->device; }
std::uint64_t Engine::now_ms() { return state_->time->now_ms(); }

std::expected<void, EngineError> Engine::commit(std::vector<UnstampedOp> ops) { return state_->commit(std::move(ops)); }

}  // namespace elvarin::engine
