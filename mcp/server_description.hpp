// Who this server is and what it offers: identity, capabilities, instructions and the protocol versions
// it speaks. `initialize` tells it in the handshake era, `server/discover` in the per-request era.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "mcp/json_text.hpp"

namespace elvarin::mcp {

// The program's version: the project version of the build (CMakeLists.txt).
inline constexpr std::string_view kServerVersion = ELVARIN_VERSION;

// The versions `initialize` negotiates, newest first: it answers the newest to any other.
inline constexpr std::array<std::string_view, 4> kHandshakeVersions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                       "2024-11-05"};
// The version a request names in its `_meta` to be served without a handshake.
inline constexpr std::string_view kPerRequestVersion = "2026-07-28";
inline constexpr std::string_view kServerInfoKey = "io.modelcontextprotocol/serverInfo";

// {name, title, version}
Json server_identity();
Json server_capabilities();
// The introduction, then the editing note when `writable`, the read-only note otherwise.
std::string instructions(bool writable);

// Every version served, newest first, as `server/discover` and a refusal of another version list them.
Json supported_versions();

// The result of `initialize`: the client's protocol version when it is one it negotiates, else the newest.
Json initialize(const Json& params, bool writable);
// The result of `server/discover`, without what every result of its era carries.
Json discover(bool writable);
// How long a client may keep a result and who may share it. Nothing is kept: the tool list follows the
// access file, which the user changes in the app at any moment, and the answers are the user's.
void add_cache_hints(Json& result);

}  // namespace elvarin::mcp
