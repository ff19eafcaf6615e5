// Codex's config.toml: where an `elvarin` entry stands in it, read with a real TOML parser, and the
// configuration with our table appended as text so that the user's comments and layout stay as they are.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "harness/server_command.hpp"

namespace elvarin::harness {

enum class CodexEntry {
  Absent,         // no mcp_servers.elvarin: our table may be appended
  Ours,           // mcp_servers.elvarin holds exactly our command and args, and nothing else
  Other,          // an elvarin entry in any other form or with other values
  InlineServers,  // mcp_servers is an inline table: no table appended after it may extend it
};

// Where our entry stands in the configuration `text` (blank text is an empty configuration). The
// error, in French, refuses a text that is not TOML: Codex cannot read it either.
std::expected<CodexEntry, std::string> codex_entry(std::string_view text, const ServerLaunch& launch);

// The configuration with our table appended (see `append_codex`), checked by parsing it again: the
// error, in French, says the result would not be a configuration holding exactly our entry, and then
// nothing may be written.
std::expected<std::string, std::string> codex_with_entry(std::optional<std::string_view> existing,
                                                         const ServerLaunch& launch);

// mcp_servers.elvarin as Codex would start it; nothing when there is none, the text is not TOML, or
// the entry has no text `command`.
std::optional<ServerCommand> codex_server(std::string_view text);

// The text parses as TOML and mcp_servers.elvarin exists, of any form or value. Longer names such as
// "elvarin-old" are other servers.
bool codex_has_entry(std::string_view text);

// The [mcp_servers.elvarin] table with `command` and `args`, three lines each ending with a newline.
std::string codex_block(const ServerLaunch& launch);
// A TOML basic string: backslashes, double quotes and the control characters TOML forbids (all but the
// tab) escaped; everything else as it is.
std::string toml_string(std::string_view text);
// The existing text without its trailing white space, a blank line, then the block; the block alone
// when there is no text or it is blank.
std::string append_codex(std::optional<std::string_view> existing, std::string_view block);

}  // namespace elvarin::harness
