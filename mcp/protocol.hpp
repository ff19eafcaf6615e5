// JSON-RPC 2.0 as MCP speaks it over stdio, one JSON text per line, in both protocol eras at once: the
// handshake era (`initialize`, 2025 versions) and the per-request era (each request names its version
// in `_meta`). Each message is read once into a request, its era is decided (or the request refused)
// before anything runs, a table of methods says which era has each, and the answer gets its era's
// envelope. Before each tool call the access file is read again and the gates keep write tools away
// from a server that may not write. Whatever a line holds, the server answers it and keeps running.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/access.hpp"
#include "mcp/json_text.hpp"
#include "mcp/library_opening.hpp"
#include "mcp/request.hpp"
#include "mcp/server_description.hpp"
#include "mcp/tools.hpp"
#include "model/expected_layout.hpp"

namespace elvarin::mcp {

// A JSON-RPC error: `data` is left out of the response when null.
struct RpcError {
  int code;
  std::string message;
  Json data;
};
static_assert(model::fits_in_expected<RpcError>, "tail padding: see model/expected_layout.hpp");

using Answer = std::expected<Json, RpcError>;

enum class Era : std::uint8_t { Handshake, PerRequest };

class Server {
 public:
  // A read-only engine makes a read-only server for its whole life; `access` is called again before
  // every tool call, and before every tool listing of a server that can write.
  Server(LibraryOpening library, AccessCheck access);
  ~Server();
  Server(Server&&) = delete;

  // One input line (not trimmed) in; the response line without its newline, or nothing when the line
  // held only notifications and client responses. A line that is not one JSON text gets error -32700.
  std::optional<std::string> handle_line(std::string_view line);
  // One message (any JSON value) in; its response object, or nothing for a notification or a client
  // response.
  std::optional<Json> handle_one(const Json& message);

 private:
  struct Method;
  static const Method* find_method(std::string_view name);

  Json respond(const Request& request);
  Answer ping(const Request& request, Era era);
  Answer handshake(const Request& request, Era era);
  Answer discovery(const Request& request, Era era);
  Answer tools_list(const Request& request, Era era);
  Answer tools_call(const Request& request, Era era);
  // Steps of a tool call once its name is known to exist: access, write gates, catch-up, the tool.
  ToolAnswer tool_answer(const std::string& name, const Json& arguments);
  bool writable() { return library_.writable(); }

  // The access check outlives the library, whose writer slot goes with it.
  AccessCheck access_;
  LibraryOpening library_;
  KeptResults read_results_;
};

// A whole error response; `id` is copied unchanged (null when the message had none).
Json error_response(const Json& id, const RpcError& error);
// "Elvarin is not available to agents right now: <message> (<code>)."
std::string denied_text(const McpDenied& denied);

}  // namespace elvarin::mcp
