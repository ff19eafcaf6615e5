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

// The handshake versions, newest first: `initialize` answers the newest to any other.
inline constexpr std::array<std::string_view, 3> kHandshakeVersions = {"2025-06-18", "2025-03-26", "2024-11-05"};

// {name, title, version}
Json server_identity();
Json server_capabilities();
// The introduction, then the editing note when `writable`, the read-only note otherwise.
std::string instructions(bool writable);

// The result of `initialize`: the client's protocol version when it is one we speak, else our newest.
Json initialize(const Json& params, bool writable);

}  // namespace elvarin::mcp
