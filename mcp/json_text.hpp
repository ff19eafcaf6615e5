// JSON as agents receive it: the compact writer of protocol messages and tool answers, members of
// every object in ascending byte order of their keys, non-ASCII text raw, only the escapes JSON
// requires, text that is not valid UTF-8 written with U+FFFD in place of the bad bytes. Reading is the
// json module's, named here for the server's code.
#pragma once

#include <string>

#include "json/json_text.hpp"

namespace elvarin::mcp {

using json::Json;
using json::kMaxNesting;
using json::read_json;
using json::read_json_with_unique_top_keys;

std::string write_compact(const Json& value);

}  // namespace elvarin::mcp
