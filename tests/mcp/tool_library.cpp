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
  auto backend = std::make_unique<backends::LocalFolder>(dir_.path());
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

std::string ToolLibrary::server_journal() const {
  return writer_.exists(server_segment()) ? writer_.read_file(server_segment()) : std::string();
}

std::string repeat(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

std::string last8(const std::string& id) { return id.substr(id.size() - 8); }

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
