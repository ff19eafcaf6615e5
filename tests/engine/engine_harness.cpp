#include "tests/engine/engine_harness.hpp"

#include <algorithm>
#include <stdexcept>

namespace elvarin::engine_test {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

store::Store fresh_store() {
  auto store = store::Store::open_in_memory();
  if (!store) fail("store: " + store.error().message());
  return std::move(*store);
}

}  // namespace

Library::Library() : writer_(dir_.path()) {}

std::expected<engine::Engine::Opened, engine::EngineError> Library::try_open(std::string device,
                                                                            std::uint64_t segment_limit) {
  return engine::Engine::open_as_writer(fresh_store(), std::make_unique<FaultyFolder>(dir_.path(), faults_),
                                        std::move(device),
                                        {.time = std::make_unique<ManualClock>(now_), .segment_limit = segment_limit});
}

std::expected<engine::Engine::Opened, engine::EngineError> Library::try_open_read_only() {
  return engine::Engine::open_read_only(fresh_store(), std::make_unique<FaultyFolder>(dir_.path(), faults_),
                                        {.time = std::make_unique<ManualClock>(now_)});
}

engine::Engine Library::open(std::string device, std::uint64_t segment_limit) {
  return must(try_open(std::move(device), segment_limit)).engine;
}
engine::Engine Library::open_read_only() { return must(try_open_read_only()).engine; }

std::string Library::segment_bytes(std::string_view device, std::string_view segment) const {
  return writer_.read_file(sync::journal_path(device, segment));
}

std::vector<sync::Op> Library::ops_in(std::string_view device, std::string_view segment) const {
  return sync::read_ops(segment_bytes(device, segment)).ops;
}

sync::DeviceInfo Library::record(std::string_view device) const {
  auto info = sync::read_device_info(writer_.read_file(sync::record_path(device)));
  if (!info) fail("unreadable device record: " + info.error());
  return std::move(*info);
}

std::size_t Library::writes_to(std::string_view path) const {
  return static_cast<std::size_t>(std::count(faults_->writes.begin(), faults_->writes.end(), path));
}

void throw_failure(const engine::EngineError& error) { fail(error.message()); }

engine::NewItem task(std::string title) {
  engine::NewItem item;
  item.title = std::move(title);
  return item;
}

model::Item item_of(const engine::Engine& engine, const model::ItemId& id) {
  auto item = engine.store().get_item(id);
  if (!item) fail("store: " + item.error().message());
  if (!*item) fail("no item " + id.text());
  return std::move(**item);
}

std::string dump_of(const engine::Engine& engine) {
  auto dump = engine.store().dump();
  if (!dump) fail("store: " + dump.error().message());
  return std::move(*dump);
}

}  // namespace elvarin::engine_test
