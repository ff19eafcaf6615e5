// The harness module registers this server in the agent harnesses, for `setup` and `doctor`: this
// header holds the table of known harnesses and the editing of their JSON files, with backups and
// durable writes. Codex's TOML is in codex_config.hpp, one registration in registration.hpp.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/server_command.hpp"
#include "json/json_text.hpp"

namespace elvarin::harness {

inline constexpr std::string_view kServerName = "elvarin";
inline constexpr std::string_view kMcpServersKey = "mcpServers";

enum class HarnessKind { JsonFile, TomlFile, CommandLine };

struct Harness {
  std::string name;
  std::filesystem::path config_path;
  std::filesystem::path app_dir;
  HarnessKind kind;
  // JSON configurations: the member that holds the servers, and the members this harness wants in an
  // entry beside `command` and `args` (as its own tools write them).
  std::string servers_key = std::string(kMcpServersKey);
  json::Json entry_extras = json::Json::object();
};

// The known harnesses under HOME, else USERPROFILE (an empty value counts as unset), with COPILOT_HOME
// for Copilot CLI when set; without a home folder, "dossier personnel introuvable (HOME)".
std::expected<std::vector<Harness>, std::string> harnesses();
// Claude Desktop, Cursor, Windsurf, Gemini CLI, Codex, Claude Code, then VS Code, GitHub Copilot CLI
// and Qwen Code. Copilot keeps its files in `copilot_home` (COPILOT_HOME) when given, else ~/.copilot.
std::vector<Harness> known_harnesses(const std::filesystem::path& home,
                                     const std::optional<std::filesystem::path>& copilot_home = std::nullopt);
// `app_dir` is a directory or `config_path` a regular file.
bool is_installed(const Harness& harness);
// The configuration holds an "elvarin" entry; a file that cannot be read holds none.
bool is_registered(const Harness& harness);
// A JSON object whose `servers_key` member is an object with an "elvarin" member (of any value); false
// for anything else.
bool json_has_entry(std::string_view text, std::string_view servers_key);
// servers_key.elvarin as the harness would start it: nothing when it is missing, the text is not JSON,
// or the entry has no text "command".
std::optional<ServerCommand> json_server(std::string_view text, std::string_view servers_key);
// What the harness's configuration says it starts under "elvarin"; nothing when it says nothing usable.
std::optional<ServerCommand> registered_server(const Harness& harness);
std::string path_text(const std::filesystem::path& path);  // invalid UTF-8 replaced by U+FFFD
// {"args": ["--library", <library>], "command": <program>}
json::Json server_entry(const std::filesystem::path& program, const std::filesystem::path& library);
// The server entry with the harness's `entry_extras` added.
json::Json harness_entry(const Harness& harness, const std::filesystem::path& program,
                        const std::filesystem::path& library);
// The configuration with servers_key.elvarin set to `entry`, pretty-printed with sorted keys and a
// final newline; a missing or blank text starts from {}. The error, in French, refuses a text that is
// not JSON, not an object, or whose servers member is not an object: such a file must be left as it is.
std::expected<std::string, std::string> merge_json(std::optional<std::string_view> existing,
                                                   std::string_view servers_key, const json::Json& entry);
// Bare when non-empty and made only of ASCII letters, digits and "/._-:@%+=,"; otherwise single-quoted
// with each ' written as '\''.
std::string shell_quote(std::string_view text);
// `\\?\UNC\x` becomes `\\x`, `\\?\C:...` becomes `C:...`; any other path is returned unchanged.
std::filesystem::path strip_verbatim(const std::filesystem::path& path);
// Copies the file to "<path>.avant-elvarin" (replacing an earlier copy) and returns the copy's path;
// nothing when the file does not exist; the error is "copie de sécurité impossible : <reason>".
std::expected<std::optional<std::filesystem::path>, std::string> backup(const std::filesystem::path& path);
// Creates the parent folders, writes a temporary file beside `path` with the permissions of the file it
// replaces and renames it over `path`, so a failure leaves the old file whole. Errors: "création du dossier
// impossible : <reason>", "écriture impossible : <reason>".
std::expected<void, std::string> write_config(const std::filesystem::path& path, std::string_view text);
// A {"mcpServers": {"elvarin": ...}} object to paste, then the one-line command, for a machine without
// a known harness. No final newline.
std::string generic_snippet(const std::filesystem::path& program, const std::filesystem::path& library);

}  // namespace elvarin::harness
