#include "harness/harness_table.hpp"

#include <system_error>

#include "platform/environment.hpp"

namespace elvarin::harness {
namespace {

namespace fs = std::filesystem;
using json::OrderedJson;

// The variable's folder when set, else the default one.
fs::path folder_from(const Variables& variables, std::string_view name, const fs::path& otherwise) {
  if (auto value = variables(name)) return fs::path(std::move(*value));
  return otherwise;
}

Harness json_harness(std::string name, const fs::path& folder, std::string_view file, JsonShape shape = {}) {
  return Harness{std::move(name), folder / file, folder, &kJsonFileKind, std::move(shape)};
}

}  // namespace

std::expected<std::vector<Harness>, std::string> harnesses() {
  std::optional<std::string> home = platform::variable("HOME");
  if (!home) home = platform::variable("USERPROFILE");
  if (!home) return std::unexpected("dossier personnel introuvable (HOME)");
  return known_harnesses(*home, [](std::string_view name) { return platform::variable(std::string(name).c_str()); });
}

std::vector<Harness> known_harnesses(const fs::path& home, const Variables& variables) {
  const fs::path gemini_home = folder_from(variables, "GEMINI_CLI_HOME", home);
  const fs::path codex = folder_from(variables, "CODEX_HOME", home / ".codex");
  const auto claude_code = variables("CLAUDE_CONFIG_DIR");
  const fs::path settings = platform::application_settings_folder(home, variables("XDG_CONFIG_HOME"));
  const fs::path vs_code = folder_from(variables, "VSCODE_APPDATA", settings) / "Code" / "User";
  return {
      json_harness("Claude Desktop", home / "Library" / "Application Support" / "Claude", "claude_desktop_config.json"),
      json_harness("Cursor", home / ".cursor", "mcp.json"),
      json_harness("Windsurf", home / ".codeium" / "windsurf", "mcp_config.json"),
      json_harness("Gemini CLI", gemini_home / ".gemini", "settings.json"),
      Harness{"Codex", codex / "config.toml", codex, &kCodexKind, {}},
      claude_code ? Harness{"Claude Code", fs::path(*claude_code) / ".claude.json", *claude_code, &kClaudeCodeKind, {}}
                  : Harness{"Claude Code", home / ".claude.json", home / ".claude", &kClaudeCodeKind, {}},
      json_harness("VS Code", vs_code, "mcp.json", {.servers_key = "servers", .required = {{"type", "stdio"}}, .defaults = OrderedJson::object()}),
      // What `copilot mcp add` itself writes; a tools list of the user's is theirs, never widened.
      json_harness("Copilot CLI", folder_from(variables, "COPILOT_HOME", home / ".copilot"), "mcp-config.json",
                   {.servers_key = std::string(kMcpServersKey), .required = {{"type", "local"}},
                    .defaults = {{"tools", OrderedJson::array({"*"})}}}),
      json_harness("Qwen Code", folder_from(variables, "QWEN_HOME", home / ".qwen"), "settings.json"),
  };
}

bool is_installed(const Harness& harness) {
  std::error_code ignored;
  return fs::is_directory(harness.app_dir, ignored) || fs::is_regular_file(harness.config_path, ignored);
}

bool is_registered(const Harness& harness) { return harness.kind->has_entry(harness); }

std::optional<ServerCommand> registered_server(const Harness& harness) { return harness.kind->registered(harness); }

}  // namespace elvarin::harness
