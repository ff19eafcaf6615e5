// JSON-RPC 2.0 as MCP speaks it over stdio, one JSON text per line: parsing, batches, notifications,
// the four methods, the access re-check before each tool call and the gates that keep write tools away
// from a server that may not write. Whatever a line holds, the server answers it and keeps running.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "mcp/access.hpp"
#include "mcp/json_text.hpp"
#include "mcp/tools.hpp"
#include "mcp/writer_slots.hpp"

namespace elvarin::mcp {

// The program's version, which `initialize` reports: the project version of the build (CMakeLists.txt).
inline constexpr std::string_view kServerVersion = ELVARIN_VERSION;

// Told what each catch-up before a tool call found: the server answers the agent either way, and the
// person watching its log learns of damaged files this way.
using CatchUpObserver = std::function<void(const engine::SyncReport&)>;

class Server {
 public:
  // A read-only engine makes a read-only server for its whole life; `access` is called again before
  // every tool call, and before every tool listing of a server that can write.
  Server(engine::Engine engine, std::optional<WriterSlot> writer, AccessCheck access,
         CatchUpObserver observe_catch_up = {});
  ~Server();
  Server(Server&&) = delete;

  // One input line (not trimmed) in; the response line without its newline, or nothing when the line
  // held only notifications and client responses. A line that is not one JSON text gets error -32700.
  std::optional<std::string> handle_line(std::string_view line);
  // One message (any JSON value) in; its response object, or nothing for a notification or a client
  // response.
  std::optional<Json> handle_one(const Json& message);

 private:
  Json dispatch(const Json& id, const std::string& method, const Json& params);
  Json tools_list();
  Json tools_call(const Json& id, const Json& params);
  // Steps of a tool call once its name is known to exist: access, write gates, catch-up, the tool.
  Json tool_result(const std::string& name, const Json& arguments);
  bool writable() const { return !engine_.read_only(); }

  // Declared in reverse order of release: the engine goes first, the writer slot's lock last.
  std::optional<WriterSlot> writer_;
  AccessCheck access_;
  CatchUpObserver observe_catch_up_;
  engine::Engine engine_;
  KeptResults read_results_;
};

// The result of `initialize`: the client's protocol version when it is one we speak, else our newest;
// the instructions end with the editing note when `writable`, with the read-only note otherwise.
Json initialize(const Json& params, bool writable);
// A whole error response; `id` is copied unchanged (null when the message had none).
Json error_response(const Json& id, int code, std::string_view message);
// "Elvarin is not available to agents right now: <message> (<code>)."
std::string denied_text(const McpDenied& denied);

}  // namespace elvarin::mcp
