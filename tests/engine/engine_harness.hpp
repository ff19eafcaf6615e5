// What the engine tests start from: a temporary library, a wall clock that the test moves, and
// engines opened on that library over a FaultyFolder.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "tests/engine/faulty_folder.hpp"
#include "tests/support/library_writer.hpp"

namespace elvarin::engine_test {

inline constexpr std::uint64_t kStartMs = 1'750'000'000'000;
inline constexpr std::uint64_t kDayMs = 86'400'000;

class ManualClock final : public engine::Clock {
 public:
  explicit ManualClock(std::shared_ptr<std::uint64_t> now) : now_(std::move(now)) {}
  std::uint64_t now_ms() override { return *now_; }

 private:
  std::shared_ptr<std::uint64_t> now_;
};

class Library {
 public:
  Library();

  const testing::LibraryWriter& writer() const { return writer_; }
  Faults& faults() { return *faults_; }
  std::uint64_t now() const { return *now_; }
  void set_now(std::uint64_t ms) { *now_ = ms; }
  void advance(std::uint64_t ms) { *now_ += ms; }

  std::expected<engine::Engine::Opened, engine::EngineError> try_open(std::string device,
                                                                      std::uint64_t segment_limit = engine::kSegmentLimit);
  std::expected<engine::Engine::Opened, engine::EngineError> try_open_read_only();
  // The engine; a failure to open throws with the error's message, which fails the test.
  engine::Engine open(std::string device, std::uint64_t segment_limit = engine::kSegmentLimit);
  engine::Engine open_read_only();

  // The operations of a segment file as it is now (its complete lines that read as one).
  std::vector<sync::Op> ops_in(std::string_view device, std::string_view segment) const;
  std::string segment_bytes(std::string_view device, std::string_view segment) const;
  // devices/<device>.json as it is now.
  sync::DeviceInfo record(std::string_view device) const;
  // How many times the folder was asked to write `path`.
  std::size_t writes_to(std::string_view path) const;

 private:
  testing::TempDir dir_;
  testing::LibraryWriter writer_;
  std::shared_ptr<Faults> faults_ = std::make_shared<Faults>();
  std::shared_ptr<std::uint64_t> now_ = std::make_shared<std::uint64_t>(kStartMs);
};

[[noreturn]] void throw_failure(const engine::EngineError& error);

// The value; a failure throws with the error's message, which fails the test.
template <class T>
T must(std::expected<T, engine::EngineError> result) {
  if (!result) throw_failure(result.error());
  return std::move(*result);
}
inline void must(std::expected<void, engine::EngineError> result) {
  if (!result) throw_failure(result.error());
}

engine::NewItem task(std::string title);
// The item as the engine's projection holds it; throws if it is not there.
model::Item item_of(const engine::Engine& engine, const model::ItemId& id);
std::string dump_of(const engine::Engine& engine);

}  // namespace elvarin::engine_test
