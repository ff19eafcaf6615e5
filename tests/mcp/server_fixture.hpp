// A server over a real engine on an empty temporary library, with an access check the test controls,
// spoken to line by line.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backends/local_folder.hpp"
#include "mcp/protocol.hpp"
#include "store/store.hpp"
#include "tests/support/files.hpp"

namespace elvarin::mcp {

inline constexpr std::string_view kNotEnabledDenial =
    "Elvarin is not available to agents right now: the user turned the MCP server off in Elvarin settings "
    "(not_enabled).";
inline constexpr std::string_view kReadOnlyRefusal =
    "Editing is not available in this session: the server was started read-only (editing needs a free "
    "writer slot). Ask the user to restart it.";
inline constexpr std::string_view kEditingNotAllowed =
    "The user has not allowed editing. They can allow it in Elvarin settings (Automation), then restart the "
    "server.";
inline const std::vector<std::string> kReadTools = {"overview", "list_view", "search_items", "list_plans", "get_item",
                                                    "find_items"};
inline const std::vector<std::string> kAllTools = {"overview",    "list_view",   "search_items", "list_plans",
                                                   "get_item",    "create_item", "update_item",  "set_state",
                                                   "set_trashed", "find_items",  "create_items", "edit_items"};

inline const AccessResult kReadAllowed = McpAccess{.write = false};
inline const AccessResult kWriteAllowed = McpAccess{.write = true};
inline const AccessResult kSwitchedOff = std::unexpected(McpDenied{McpDenied::Reason::NotEnabled});

enum class Opening { ReadOnly, Writer };

class ServerTest : public ::testing::Test {
 protected:
  Server& start(Opening opening) { return start(LibraryOpening(opened_library(opening))); }

  Server& start(LibraryOpening library) {
    server_.emplace(std::move(library), [this] {
      ++access_calls_;
      return access_;
    });
    return *server_;
  }

  OpenedLibrary opened_library(Opening opening) {
    auto store = store::Store::open_in_memory();
    EXPECT_TRUE(store.has_value());
    auto folder = std::make_unique<backends::LocalFolder>(library_.path());
    auto opened = opening == Opening::ReadOnly
                      ? engine::Engine::open_read_only(std::move(*store), std::move(folder))
                      : engine::Engine::open_as_writer(std::move(*store), std::move(folder), "mcp-test");
    if (!opened) throw std::runtime_error(opened.error().message());
    return {.writer = std::nullopt, .engine = std::move(opened->engine), .observe_catch_up = {}};
  }

  // The response line, or "<nothing>" when the server writes no line.
  std::string answer(std::string_view line) { return server_->handle_line(line).value_or("<nothing>"); }
  Json answer_json(std::string_view line) { return Json::parse(answer(line)); }

  // The text and error flag of a tools/call answer.
  std::pair<std::string, bool> call_tool(std::string_view name, std::string_view arguments = "{}") {
    const Json response = answer_json(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" +
                                      std::string(name) + R"(","arguments":)" + std::string(arguments) + "}}");
    const Json& result = response.at("result");
    return {result.at("content").at(0).at("text").get<std::string>(), result.at("isError").get<bool>()};
  }

  std::vector<std::string> listed_tools() {
    std::vector<std::string> names;
    const Json response = answer_json(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
    for (const auto& tool : response.at("result").at("tools")) {
      names.push_back(tool.at("name").get<std::string>());
    }
    return names;
  }

  testing::TempDir library_;
  AccessResult access_ = kWriteAllowed;
  int access_calls_ = 0;
  std::optional<Server> server_;
};

}  // namespace elvarin::mcp
