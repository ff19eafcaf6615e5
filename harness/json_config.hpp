// A harness's JSON configuration: our entry merged into the user's file so that only our members
// change and the rest (other members, key order, indentation, line ends, a byte order mark) stays as
// the user or the harness wrote it; and the entry read back as the harness would start it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/server_command.hpp"
#include "json/json_text.hpp"

namespace elvarin::harness {

inline constexpr std::string_view kMcpServersKey = "mcpServers";

// Where a harness keeps its servers and what it wants in an entry beside `command` and `args`.
struct JsonShape {
  std::string servers_key = std::string(kMcpServersKey);
  json::OrderedJson required = json::OrderedJson::object();  // the format needs them: always ours
  json::OrderedJson defaults = json::OrderedJson::object();  // in a new entry only; the user's once there
};

// Our entry as a new one: the required members, `command`, `args`, then the defaults.
json::OrderedJson new_entry(const JsonShape& shape, const ServerLaunch& launch);

struct JsonMerge {
  std::string text;                  // the whole new configuration
  std::vector<std::string> changed;  // the entry's members that change; none when it is up to date
  bool replaces_entry = false;       // an "elvarin" entry was there
  json::OrderedJson entry;           // the entry as it will be
};

// The configuration with servers_key.elvarin holding our members; a missing or blank text starts from
// {}. The error, in French, refuses a text that is not JSON (or JSON with comments or trailing commas,
// with the entry to paste by hand), not an object, or whose servers member is not an object.
std::expected<JsonMerge, std::string> merge_json(std::optional<std::string_view> existing, const JsonShape& shape,
                                                 const ServerLaunch& launch);

// servers_key.elvarin exists (of any value), in JSON or JSON with comments and trailing commas.
bool json_has_entry(std::string_view text, std::string_view servers_key);
// servers_key.elvarin as the harness would start it: nothing when it is missing, the text cannot be
// read, or the entry has no text "command".
std::optional<ServerCommand> json_server(std::string_view text, std::string_view servers_key);

// A {"mcpServers": {"elvarin": ...}} object to paste, then the one-line command, for a machine without
// a known harness. No final newline.
std::string generic_snippet(const ServerLaunch& launch);

}  // namespace elvarin::harness
