// The one JSON reader and writer of everything the program receives and sends: protocol messages, the
// access file, harness configuration files. Writing is compact, members of every object in ascending
// byte order of their keys, non-ASCII text raw, only the escapes JSON requires; text that is not valid
// UTF-8 is written with U+FFFD in place of the bad bytes.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace elvarin::mcp {

using Json = nlohmann::json;

// Deeper nesting is refused when reading: copying and writing a value recurse once per level, and a
// line of a few hundred kilobytes of brackets would otherwise overflow the stack.
inline constexpr std::size_t kMaxNesting = 512;

// Reads exactly one JSON text; white space around it is allowed, anything else after it is an error.
// The error says what is wrong and where: ill-formed UTF-8, a NUL byte (which the parser would take
// for the end of the text), nesting deeper than kMaxNesting, or the parser's own description
// ("parse error at line 1, column 3: ...").
std::expected<Json, std::string> read_json(std::string_view text);

// The same, and an object whose top level repeats a key is an error too: a reader keeping the last of
// two "enabled" would decide on half of what the writer meant.
std::expected<Json, std::string> read_json_with_unique_top_keys(std::string_view text);

std::string write_compact(const Json& value);
// Two-space indentation, one member or element per line (harness configuration files).
std::string write_pretty(const Json& value);

}  // namespace elvarin::mcp
