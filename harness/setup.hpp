// The agent harnesses this program registers itself in, and the editing of their configuration files.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/json_text.hpp"

namespace elvarin::harness {

inline constexpr std::string_view kServerName = "elvarin";

enum class HarnessKind { JsonFile, TomlFile, CommandLine };

struct Harness {
  std::string name;
  std::filesystem::path config_path;
  std::filesystem::path app_dir;
  HarnessKind kind;
};

// The known harnesses under HOME, else USERPROFILE (an empty value counts as unset); without either,
// "dossier personnel introuvable (HOME)".
std::expected<std::vector<Harness>, std::string> harnesses();
// Claude Desktop, Cursor, Windsurf, Gemini CLI, Codex, Claude Code, in that order.
std::vector<Harness> known_harnesses(const std::filesystem::path& home);
// `app_dir` is a directory or `config_path` a regular file.
bool is_installed(const Harness& harness);
// The configuration holds an "elvarin" entry; a file that cannot be read holds none.
bool is_registered(const Harness& harness);
// A JSON object whose "mcpServers" object has an "elvarin" member (of any value); false for anything else.
bool json_has_entry(std::string_view text);
// Some line, trimmed, starts with "[mcp_servers.elvarin": a prefix test, so sub-tables and longer names
// such as "[mcp_servers.elvarin-old]" count too.
bool codex_has_entry(std::string_view text);

std::string path_text(const std::filesystem::path& path);  // invalid UTF-8 replaced by U+FFFD
// {"args": ["--library", <library>], "command": <program>}
mcp::Json server_entry(const std::filesystem::path& program, const std::filesystem::path& library);
// The configuration with mcpServers.elvarin set to `entry`, pretty-printed with sorted keys and a final
// newline; a missing or blank text starts from {}. The error, in French, refuses a text that is not
// JSON, not an object, or whose "mcpServers" is not an object: such a file must be left as it is.
std::expected<std::string, std::string> merge_json(std::optional<std::string_view> existing, const mcp::Json& entry);
// The [mcp_servers.elvarin] table with `command` and `args`, three lines each ending with a newline.
std::string codex_block(const std::filesystem::path& program, const std::filesystem::path& library);
// A TOML basic string: backslashes, double quotes and the control characters TOML forbids (all but the
// tab) escaped; everything else as it is.
std::string toml_string(std::string_view text);
// The existing text without its trailing white space, a blank line, then the block; the block alone
// when there is no text or it is blank.
std::string append_codex(std::optional<std::string_view> existing, std::string_view block);
// Bare when non-empty and made only of ASCII letters, digits and "/._-:@%+=,"; otherwise single-quoted
// with each ' written as '\''.
std::string shell_quote(std::string_view text);
// `\\?\UNC\x` becomes `\\x`, `\\?\C:...` becomes `C:...`; any other path is returned unchanged.
std::filesystem::path strip_verbatim(const std::filesystem::path& path);
// Copies the file to "<path>.avant-elvarin" (replacing an earlier copy) and returns the copy's path;
// nothing when the file does not exist; the error is "copie de sécurité impossible : <reason>".
std::expected<std::optional<std::filesystem::path>, std::string> backup(const std::filesystem::path& path);
// Creates the parent folders, writes "<path>.elvarin-tmp" with the permissions of the file it replaces
// and renames it over `path`, so a failure leaves the old file whole. Errors: "création du dossier
// impossible : <reason>", "écriture impossible : <reason>".
std::expected<void, std::string> write_config(const std::filesystem::path& path, std::string_view text);
// A {"mcpServers": {"elvarin": ...}} object to paste, then the one-line command, for a machine without
// a known harness. No final newline.
std::string generic_snippet(const std::filesystem::path& program, const std::filesystem::path& library);

}  // namespace elvarin::harness
