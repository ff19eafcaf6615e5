// The agent harnesses this program registers itself in, and the editing of their configuration files.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/json_text.hpp"

namespace elvarin::mcp {

// Program-wide constant; `inline` lets every source that includes this header share one
// definition.
inline constexpr std::string_view kServerName = "elvarin";

enum class HarnessKind { JsonFile, TomlFile, CommandLine };

// `kind` has no default, so a Harness declared without an initializer holds an indeterminate kind.
// Brace initialization fills the fields in the order they are declared.
struct Harness {
  std::string name;
  std::filesystem::path config_path;
  std::filesystem::path app_dir;
  HarnessKind kind;
};

// From HOME, else USERPROFILE; "dossier personnel introuvable (HOME)" without either.
std::expected<std::vector<Harness>, std::string> harnesses();
// Takes the home folder from the caller and, unlike harnesses(), has no way to report an error.
std::vector<Harness> known_harnesses(const std::filesystem::path& home);
bool is_installed(const Harness& harness);
bool is_registered(const Harness& harness);
bool json_has_entry(std::string_view text);
bool codex_has_entry(std::string_view text);

std::string path_text(const std::filesystem::path& path);  // invalid UTF-8 replaced by U+FFFD
Json server_entry(const std::filesystem::path& program, const std::filesystem::path& library);
// Works on text alone: the caller reads the old configuration and stores the returned one. An
// absent `existing` is distinct from an empty text.
std::expected<std::string, std::string> merge_json(std::optional<std::string_view> existing, const Json& entry);
std::string codex_block(const std::filesystem::path& program, const std::filesystem::path& library);
std::string toml_string(std::string_view text);
std::string append_codex(std::optional<std::string_view> existing, std::string_view block);
std::string shell_quote(std::string_view text);
std::filesystem::path strip_verbatim(const std::filesystem::path& path);
// Three outcomes: an error, success with a path and success without one. Test the expected before
// looking into the optional.
std::expected<std::optional<std::filesystem::path>, std::string> backup(const std::filesystem::path& path);
std::expected<void, std::string> write_config(const std::filesystem::path& path, std::string_view text);
std::string generic_snippet(const std::filesystem::path& program, const std::filesystem::path& library);

}  // namespace elvarin::mcp
