// The one JSON writer of everything the server sends: compact, members of every object in ascending
// byte order of their keys, non-ASCII text raw, only the escapes JSON requires.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace elvarin::mcp {

using Json = nlohmann::json;

std::string write_compact(const Json& value);
// Two-space indentation, one member or element per line (harness configuration files).
std::string write_pretty(const Json& value);

}  // namespace elvarin::mcp
