#include "harness/setup.hpp"

#include <algorithm>
#include <system_error>

#include "harness/codex_config.hpp"
#include "model/text.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace elvarin::harness {
namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr std::string_view kVsCodeServersKey = "servers";
constexpr std::string_view kLibraryVariable = "ELVARIN_LIBRARY";
constexpr std::string_view kShellSafePunctuation = "/._-:@%+=,";
constexpr std::string_view kBackupSuffix = ".avant-elvarin";
constexpr std::string_view kVerbatimUnc = R"(\\?\UNC\)";
constexpr std::string_view kVerbatim = R"(\\?\)";

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_shell_safe(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || kShellSafePunctuation.find(c) != std::string_view::npos;
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path named = path;
  named += std::string(suffix);
  return named;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Those of the configuration being replaced: a configuration that holds other servers' tokens must not
// become readable by others because it was rewritten.
std::optional<fs::perms> permissions_of(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) return std::nullopt;
  return status.permissions();
}

}  // namespace

std::expected<std::vector<Harness>, std::string> harnesses() {
  std::optional<std::string> home = platform::variable("HOME");
  if (!home) home = platform::variable("USERPROFILE");
  if (!home) return std::unexpected("dossier personnel introuvable (HOME)");
  std::optional<fs::path> copilot_home;
  if (auto variable = platform::variable("COPILOT_HOME")) copilot_home = fs::path(std::move(*variable));
  return known_harnesses(*home, copilot_home);
}

std::vector<Harness> known_harnesses(const fs::path& home, const std::optional<fs::path>& copilot_home) {
  const fs::path claude_desktop = home / "Library" / "Application Support" / "Claude";
  const fs::path cursor = home / ".cursor";
  const fs::path windsurf = home / ".codeium" / "windsurf";
  const fs::path gemini = home / ".gemini";
  const fs::path vs_code = platform::application_settings_folder(home) / "Code" / "User";
  const fs::path copilot = copilot_home.value_or(home / ".copilot");
  const fs::path qwen = home / ".qwen";
  return {
      {"Claude Desktop", claude_desktop / "claude_desktop_config.json", claude_desktop, HarnessKind::JsonFile},
      {"Cursor", cursor / "mcp.json", cursor, HarnessKind::JsonFile},
      {"Windsurf", windsurf / "mcp_config.json", windsurf, HarnessKind::JsonFile},
      {"Gemini CLI", gemini / "settings.json", gemini, HarnessKind::JsonFile},
      {"Codex", home / ".codex" / "config.toml", home / ".codex", HarnessKind::TomlFile},
      {"Claude Code", home / ".claude.json", home / ".claude", HarnessKind::CommandLine},
      {"VS Code", vs_code / "mcp.json", vs_code, HarnessKind::JsonFile, std::string(kVsCodeServersKey),
       Json{{"type", "stdio"}}},
      // What `copilot mcp add` itself writes, so that Copilot rewriting its file leaves our entry as it is.
      {"Copilot CLI", copilot / "mcp-config.json", copilot, HarnessKind::JsonFile, std::string(kMcpServersKey),
       Json{{"tools", Json::array({"*"})}, {"type", "local"}}},
      {"Qwen Code", qwen / "settings.json", qwen, HarnessKind::JsonFile},
  };
}

bool is_installed(const Harness& harness) {
  std::error_code ignored;
  return fs::is_directory(harness.app_dir, ignored) || fs::is_regular_file(harness.config_path, ignored);
}

bool is_registered(const Harness& harness) {
  const std::string text = platform::read_file(harness.config_path).value_or("");
  return harness.kind == HarnessKind::TomlFile ? codex_has_entry(text) : json_has_entry(text, harness.servers_key);
}

bool json_has_entry(std::string_view text, std::string_view servers_key) {
  const auto document = json::read_json(text);
  if (!document || !document->is_object()) return false;
  const auto servers = document->find(servers_key);
  return servers != document->end() && servers->is_object() && servers->contains(kServerName);
}

std::optional<ServerCommand> json_server(std::string_view text, std::string_view servers_key) {
  const auto document = json::read_json(text);
  if (!document || !document->is_object()) return std::nullopt;
  const Json* entry = member(*document, servers_key);
  entry = entry ? member(*entry, kServerName) : nullptr;
  const Json* command = entry ? member(*entry, "command") : nullptr;
  if (!command || !command->is_string()) return std::nullopt;
  ServerCommand server{.command = command->get<std::string>(), .args = {}, .library_variable = {}};
  if (const Json* args = member(*entry, "args"); args && args->is_array()) {
    for (const Json& arg : *args) {
      if (arg.is_string()) server.args.push_back(arg.get<std::string>());
    }
  }
  const Json* env = member(*entry, "env");
  const Json* variable = env ? member(*env, kLibraryVariable) : nullptr;
  if (variable && variable->is_string()) server.library_variable = variable->get<std::string>();
  return server;
}

std::optional<ServerCommand> registered_server(const Harness& harness) {
  const auto text = platform::read_file(harness.config_path);
  if (!text) return std::nullopt;
  return harness.kind == HarnessKind::TomlFile ? codex_server(*text) : json_server(*text, harness.servers_key);
}

std::string path_text(const fs::path& path) { return model::replace_invalid_utf8(path.native()); }

Json server_entry(const fs::path& program, const fs::path& library) {
  Json entry = Json::object();
  entry["command"] = path_text(program);
  entry["args"] = Json::array({"--library", path_text(library)});
  return entry;
}

Json harness_entry(const Harness& harness, const fs::path& program, const fs::path& library) {
  Json entry = server_entry(program, library);
  for (const auto& [key, value] : harness.entry_extras.items()) entry[key] = value;
  return entry;
}

namespace {

// The reader's description ends, for a lexing error, with the text it was reading ("; last read: '…'"):
// in a harness configuration that may be a token or a key, which must not be shown on the terminal.
std::string without_read_text(std::string description) {
  const auto read_text = description.find("; last read: ");
  if (read_text != std::string::npos) description.erase(read_text);
  return description;
}

}  // namespace

std::expected<std::string, std::string> merge_json(std::optional<std::string_view> existing,
                                                   std::string_view servers_key, const Json& entry) {
  Json document = Json::object();
  if (existing && !model::trim_white_space(*existing).empty()) {
    auto parsed = json::read_json(*existing);
    if (!parsed) return std::unexpected("le fichier n'est pas du JSON valide (" + without_read_text(parsed.error()) +
                                  ") : je ne le modifie pas");
    if (!parsed->is_object()) return std::unexpected("le fichier n'est pas un objet JSON : je ne le modifie pas");
    document = std::move(*parsed);
  }
  const std::string key(servers_key);
  const auto servers = document.find(key);
  if (servers == document.end()) {
    document[key] = Json::object();
  } else if (!servers->is_object()) {
    return std::unexpected("« " + key + " » n'est pas un objet : je ne modifie pas le fichier");
  }
  document[key][std::string(kServerName)] = entry;
  return json::write_pretty(document) + "\n";
}

std::string shell_quote(std::string_view text) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), is_shell_safe)) return std::string(text);
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += R"('\'')";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

fs::path strip_verbatim(const fs::path& path) {
  const std::string& text = path.native();
  if (text.starts_with(kVerbatimUnc)) return R"(\\)" + text.substr(kVerbatimUnc.size());
  const std::size_t drive = kVerbatim.size();
  if (text.starts_with(kVerbatim) && text.size() > drive + 1 && is_ascii_letter(text[drive]) && text[drive + 1] == ':') {
    return text.substr(drive);
  }
  return path;
}

std::expected<std::optional<fs::path>, std::string> backup(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) return std::optional<fs::path>();
  const fs::path copy = with_suffix(path, kBackupSuffix);
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing, error);
  if (error) return std::unexpected("copie de sécurité impossible : " + error.message());
  return std::optional<fs::path>(copy);
}

std::expected<void, std::string> write_config(const fs::path& path, std::string_view text) {
  std::error_code error;
  if (const fs::path folder = path.parent_path(); !folder.empty()) {
    fs::create_directories(folder, error);
    if (error) return std::unexpected("création du dossier impossible : " + error.message());
  }
  // The rename is the only step that touches the configuration: before it the old file is intact, and
  // after it, once the folder is synced, a crash leaves the new one whole.
  if (auto replaced = platform::replace_file(path, text, permissions_of(path)); !replaced) {
    return std::unexpected("écriture impossible : " + replaced.error().message());
  }
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (auto synced = platform::sync_directory(folder)) return std::unexpected("écriture impossible : " + synced.message());
  return {};
}

std::string generic_snippet(const fs::path& program, const fs::path& library) {
  Json servers = Json::object();
  servers[std::string(kServerName)] = server_entry(program, library);
  Json document = Json::object();
  document[std::string(kMcpServersKey)] = std::move(servers);
  return json::write_pretty(document) + "\n\nOu, en une ligne de commande (transport stdio) :\n  " +
         shell_quote(path_text(program)) + " --library " + shell_quote(path_text(library));
}

}  // namespace elvarin::harness
