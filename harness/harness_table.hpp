// The harnesses setup and doctor know, in the order they handle them: where each keeps its
// configuration (honouring the variables the harness itself honours) and which kind of file it is. A
// harness of a known kind is one row here; a new kind is one file with its `Kind` and a row.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/json_config.hpp"
#include "harness/registration.hpp"

namespace elvarin::harness {

struct Harness {
  std::string name;
  std::filesystem::path config_path;
  std::filesystem::path app_dir;
  const Kind* kind;
  JsonShape json;  // JSON files only: where the servers are and what an entry holds
};

// An environment variable's value; nothing when it is unset or empty.
using Variables = std::function<std::optional<std::string>(std::string_view name)>;

// The known harnesses under HOME, else USERPROFILE, with the process's variables; without a home
// folder, "dossier personnel introuvable (HOME)".
std::expected<std::vector<Harness>, std::string> harnesses();
// Claude Desktop, Cursor, Windsurf, Gemini CLI (GEMINI_CLI_HOME), Codex (CODEX_HOME), Claude Code
// (CLAUDE_CONFIG_DIR), VS Code (VSCODE_APPDATA, and on Linux XDG_CONFIG_HOME), GitHub Copilot CLI
// (COPILOT_HOME) and Qwen Code (QWEN_HOME).
std::vector<Harness> known_harnesses(const std::filesystem::path& home, const Variables& variables);
// `app_dir` is a directory or `config_path` a regular file.
bool is_installed(const Harness& harness);
bool is_registered(const Harness& harness);
std::optional<ServerCommand> registered_server(const Harness& harness);

}  // namespace elvarin::harness
