// JSON-RPC 2.0 as MCP speaks it over stdio, one JSON text per line: parsing, batches, notifications,
// the four methods, the access re-check before each tool call and the gates that keep write tools away
// from a server that may not write.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "mcp/access.hpp"
#include "mcp/json_text.hpp"

namespace elvarin::mcp {

class Server {
 public:
  Server(engine::Engine engine, std::optional<WriterSlot> writer, AccessCheck access);
  ~Server();
  Server(Server&&) = delete;

  // One input line (not trimmed) in; the response line without its newline, or nothing.
  std::optional<std::string> handle_line(std::string_view line);
  std::optional<Json> handle_one(const Json& message);

  engine::Engine& engine() { return engine_; }

 private:
  Json tools_call(const Json& id, const Json& params);

  // Declared in reverse order of release: the engine goes first, the writer slot's lock last.
  std::optional<WriterSlot> writer_;
  AccessCheck access_;
  engine::Engine engine_;
};

Json initialize(const Json& params, bool writable);
Json error_response(const Json& id, int code, std::string_view message);
std::string denied_text(const McpDenied& denied);

}  // namespace elvarin::mcp
