// A library folder for the tool tests: the app writes records through a LibraryFixture, and the tools
// run over a writer engine opened on the folder, as the server does between two requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "mcp/json_text.hpp"
#include "tests/support/fixture_library.hpp"
#include "tests/support/library_writer.hpp"

namespace elvarin::mcp {

// 2025-03-10T12:00:00Z: the engine's clock, so that the current UTC day is 2025-03-10.
inline constexpr std::uint64_t kNowMs = 1741608000000;
inline constexpr std::string_view kToday = "2025-03-10";
inline constexpr std::string_view kServerDevice = "mcp-test";
// The app wrote its records a day before the server's clock, so the server's writes come later.
inline constexpr std::uint64_t kAppClockMs = kNowMs - 86400000;

class ToolLibrary {
 public:
  ToolLibrary();

  // What the app writes; it reaches the engine at the next `engine()` or `call`.
  testing::LibraryFixture& app() { return fixture_; }
  testing::DeviceJournal& app_journal() { return journal_; }

  // Writes the app's new operations to its journal, then opens the engine the first time (read-only
  // when `read_only` was asked for) or catches up as the server does before each tool call.
  engine::Engine& engine();
  // The tool result of `call`, after catching up.
  Json call(std::string_view tool, const Json& arguments);

  // The bytes this server appended to its own journal (empty when it wrote nothing).
  std::string server_journal() const;
  // How many appends (each one flushed) the server's engine made to any file.
  std::size_t appends() const { return *appends_; }
  // A read-only engine that replays the whole folder afresh, as another device would.
  engine::Engine replay() const;
  void open_read_only() { read_only_ = true; }

 private:
  testing::TempDir dir_;
  testing::LibraryWriter writer_;
  testing::DeviceJournal journal_;
  testing::LibraryFixture fixture_;
  bool read_only_ = false;
  std::shared_ptr<std::size_t> appends_ = std::make_shared<std::size_t>(0);
  std::optional<engine::Engine> engine_;
};

// `count` copies of `unit`.
std::string repeat(std::string_view unit, std::size_t count);
// The last 8 characters of an id, as agents are shown it.
std::string last8(const std::string& id);

// The titles of a list of items, in order.
std::vector<std::string> titles(const Json& items);

// The value of a successful tool result (a failed test when it is a failure).
Json result_value(const Json& result);
// The text of a failed tool result (a failed test when it succeeded).
std::string result_error(const Json& result);

}  // namespace elvarin::mcp
