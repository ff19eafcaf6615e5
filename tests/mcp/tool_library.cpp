#include "tests/mcp/tool_library.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "backends/local_folder.hpp"
#include "mcp/tools.hpp"
#include "store/store.hpp"

namespace elvarin::mcp {
namespace {

constexpr std::string_view kAppDevice = "app-mac";
constexpr std::string_view kAppSegment = "000001.jsonl";

class FixedClock final : public engine::Clock {
 public:
  std::uint64_t now_ms() override { return kNowMs; }
};

// The library folder, counting the appends made through it.
class CountingFolder final : public sync::StorageBackend {
 public:
  CountingFolder(const std::filesystem::path& root, std::shared_ptr<std::size_t> appends)
      : folder_(root), appends_(std::move(appends)) {}

  std::expected<std::vector<std::string>, sync::StorageError> list(std::string_view folder) override {
    return folder_.list(folder);
  }
  std::expected<std::string, sync::StorageError> read(std::string_view file) override { return folder_.read(file); }
  std::expected<std::string, sync::StorageError> read_from(std::string_view file, std::uint64_t offset) override {
    return folder_.read_from(file, offset);
  }
  std::expected<void, sync::StorageError> append(std::string_view file, std::string_view bytes) override {
    ++*appends_;
    return folder_.append(file, bytes);
  }
  std::expected<void, sync::StorageError> write_atomic(std::string_view file, std::string_view bytes) override {
    return folder_.write_atomic(file, bytes);
  }

 private:
  backends::LocalFolder folder_;
  std::shared_ptr<std::size_t> appends_;
};

std::string server_segment() { return "log/" + std::string(kServerDevice) + "/000001.jsonl"; }

}  // namespace

ToolLibrary::ToolLibrary()
    : writer_(dir_.path()),
      journal_(std::string(kAppDevice), kAppClockMs),
      fixture_(journal_, testing::fixed_ids(7)) {}

engine::Engine& ToolLibrary::engine() {
  const auto ops = journal_.take();
  if (!ops.empty()) writer_.append_ops(kAppDevice, kAppSegment, ops);
  if (engine_) {
    const auto synced = engine_->catch_up();
    if (!synced) throw std::runtime_error("sync: " + synced.error().message());
    return *engine_;
  }
  auto store = store::Store::open_in_memory();
  if (!store) throw std::runtime_error("store: " + store.error().message());
  auto backend = std::make_unique<CountingFolder>(dir_.path(), appends_);
  engine::EngineOptions options{.time = std::make_unique<FixedClock>()};
  auto opened = read_only_ ? engine::Engine::open_read_only(std::move(*store), std::move(backend), std::move(options))
                           : engine::Engine::open_as_writer(std::move(*store), std::move(backend),
                                                            std::string(kServerDevice), std::move(options));
  if (!opened) throw std::runtime_error("open: " + opened.error().message());
  engine_.emplace(std::move(opened->engine));
  return *engine_;
}

Json ToolLibrary::call(std::string_view tool, const Json& arguments) {
  return tool_result(mcp::call(engine(), tool, arguments));
}

engine::Engine ToolLibrary::replay() const {
  auto store = store::Store::open_in_memory();
  if (!store) throw std::runtime_error("store: " + store.error().message());
  engine::EngineOptions options{.time = std::make_unique<FixedClock>()};
  auto opened = engine::Engine::open_read_only(std::move(*store), std::make_unique<backends::LocalFolder>(dir_.path()),
                                               std::move(options));
  if (!opened) throw std::runtime_error("open: " + opened.error().message());
  return std::move(opened->engine);
}

std::string ToolLibrary::server_journal() const {
  return writer_.exists(server_segment()) ? writer_.read_file(server_segment()) : std::string();
}

std::string repeat(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

std::string last8(const std::string& id) { return id.substr(id.size() - 8); }

std::vector<std::string> titles(const Json& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.at("title").get<std::string>());
  return out;
}

Json result_value(const Json& result) {
  if (result.at("isError").get<bool>()) {
    ADD_FAILURE() << "tool failed: " << result.at("content").at(0).at("text").get<std::string>();
    return Json();
  }
  return Json::parse(result.at("content").at(0).at("text").get<std::string>());
}

std::string result_error(const Json& result) {
  const std::string text = result.at("content").at(0).at("text").get<std::string>();
  EXPECT_TRUE(result.at("isError").get<bool>()) << "tool succeeded: " << text;
  return text;
}

}  // namespace elvarin::mcp
