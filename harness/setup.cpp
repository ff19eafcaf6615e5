#include "harness/setup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "mcp/system_io.hpp"
#include "mcp/unicode_text.hpp"
#include "platform/unique_fd.hpp"
#include "model/text.hpp"

namespace elvarin::harness {
namespace {

namespace fs = std::filesystem;
using mcp::Json;

constexpr std::string_view kMcpServersKey = "mcpServers";
constexpr std::string_view kCodexTablePrefix = "[mcp_servers.";
constexpr std::string_view kShellSafePunctuation = "/._-:@%+=,";
constexpr std::string_view kBackupSuffix = ".avant-elvarin";
constexpr std::string_view kTemporarySuffix = ".elvarin-tmp";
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

std::string system_message(int error) { return std::error_code(error, std::generic_category()).message(); }

// Writes all of `text` to `path`, created or truncated. Given `permissions` (those of the configuration it
// will replace), the file gets exactly them: a configuration that holds other servers' tokens must not
// become readable by others because it was rewritten.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view text,
                                            std::optional<mode_t> permissions) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return std::unexpected(system_message(errno));
  if (permissions && ::fchmod(fd.get(), *permissions) != 0) return std::unexpected(system_message(errno));
  while (!text.empty()) {
    const ssize_t written = ::write(fd.get(), text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_message(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd.release()) != 0) return std::unexpected(system_message(errno));
  return {};
}

std::optional<mode_t> permissions_of(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return status.st_mode & 07777;
}

}  // namespace

std::expected<std::vector<Harness>, std::string> harnesses() {
  std::optional<std::string> home = mcp::env_value("HOME");
  if (!home) home = mcp::env_value("USERPROFILE");
  if (!home) return std::unexpected("dossier personnel introuvable (HOME)");
  return known_harnesses(*home);
}

std::vector<Harness> known_harnesses(const fs::path& home) {
  const fs::path claude_desktop = home / "Library" / "Application Support" / "Claude";
  const fs::path cursor = home / ".cursor";
  const fs::path windsurf = home / ".codeium" / "windsurf";
  const fs::path gemini = home / ".gemini";
  return {
      {"Claude Desktop", claude_desktop / "claude_desktop_config.json", claude_desktop, HarnessKind::JsonFile},
      {"Cursor", cursor / "mcp.json", cursor, HarnessKind::JsonFile},
      {"Windsurf", windsurf / "mcp_config.json", windsurf, HarnessKind::JsonFile},
      {"Gemini CLI", gemini / "settings.json", gemini, HarnessKind::JsonFile},
      {"Codex", home / ".codex" / "config.toml", home / ".codex", HarnessKind::TomlFile},
      {"Claude Code", home / ".claude.json", home / ".claude", HarnessKind::CommandLine},
  };
}

bool is_installed(const Harness& harness) {
  std::error_code ignored;
  return fs::is_directory(harness.app_dir, ignored) || fs::is_regular_file(harness.config_path, ignored);
}

bool is_registered(const Harness& harness) {
  const std::string text = mcp::read_whole_file(harness.config_path).value_or("");
  return harness.kind == HarnessKind::TomlFile ? codex_has_entry(text) : json_has_entry(text);
}

bool json_has_entry(std::string_view text) {
  const auto document = mcp::read_json(text);
  if (!document || !document->is_object()) return false;
  const auto servers = document->find(kMcpServersKey);
  return servers != document->end() && servers->is_object() && servers->contains(kServerName);
}

bool codex_has_entry(std::string_view text) {
  const std::string table = std::string(kCodexTablePrefix) + std::string(kServerName);
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    // Trimming also drops the carriage return of a CRLF line.
    if (mcp::trim_white_space(text.substr(0, end)).starts_with(table)) return true;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return false;
}

std::string path_text(const fs::path& path) { return model::replace_invalid_utf8(path.native()); }

Json server_entry(const fs::path& program, const fs::path& library) {
  Json entry = Json::object();
  entry["command"] = path_text(program);
  entry["args"] = Json::array({"--library", path_text(library)});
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

std::expected<std::string, std::string> merge_json(std::optional<std::string_view> existing, const Json& entry) {
  Json document = Json::object();
  if (existing && !mcp::trim_white_space(*existing).empty()) {
    auto parsed = mcp::read_json(*existing);
    if (!parsed) return std::unexpected("le fichier n'est pas du JSON valide (" + without_read_text(parsed.error()) +
                                  ") : je ne le modifie pas");
    if (!parsed->is_object()) return std::unexpected("le fichier n'est pas un objet JSON : je ne le modifie pas");
    document = std::move(*parsed);
  }
  const auto servers = document.find(kMcpServersKey);
  if (servers == document.end()) {
    document[std::string(kMcpServersKey)] = Json::object();
  } else if (!servers->is_object()) {
    return std::unexpected("« mcpServers » n'est pas un objet : je ne modifie pas le fichier");
  }
  document[std::string(kMcpServersKey)][std::string(kServerName)] = entry;
  return mcp::write_pretty(document) + "\n";
}

std::string codex_block(const fs::path& program, const fs::path& library) {
  return std::string(kCodexTablePrefix) + std::string(kServerName) + "]\n" +  //
         "command = " + toml_string(path_text(program)) + "\n" +                //
         "args = [" + toml_string("--library") + ", " + toml_string(path_text(library)) + "]\n";
}

// TOML forbids raw control characters other than the tab in a basic string: a path holding a line feed
// would otherwise make the whole configuration unreadable for Codex.
std::string toml_string(std::string_view text) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      quoted += "\\u00";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 0x0F];
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::string append_codex(std::optional<std::string_view> existing, std::string_view block) {
  if (existing) {
    const std::string_view trimmed = mcp::trim_white_space(*existing);
    if (!trimmed.empty()) {
      // Leading white space stays: only what follows the last non-blank character goes.
      const std::size_t kept = static_cast<std::size_t>(trimmed.data() - existing->data()) + trimmed.size();
      return std::string(existing->substr(0, kept)) + "\n\n" + std::string(block);
    }
  }
  return std::string(block);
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
  const fs::path temporary = with_suffix(path, kTemporarySuffix);
  if (auto written = write_file(temporary, text, permissions_of(path)); !written) {
    fs::remove(temporary, error);
    return std::unexpected("écriture impossible : " + written.error());
  }
  // The rename is the only step that touches the configuration: before it the old file is intact.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string message = system_message(errno);
    fs::remove(temporary, error);
    return std::unexpected("écriture impossible : " + message);
  }
  return {};
}

std::string generic_snippet(const fs::path& program, const fs::path& library) {
  Json servers = Json::object();
  servers[std::string(kServerName)] = server_entry(program, library);
  Json document = Json::object();
  document[std::string(kMcpServersKey)] = std::move(servers);
  return mcp::write_pretty(document) + "\n\nOu, en une ligne de commande (transport stdio) :\n  " +
         shell_quote(path_text(program)) + " --library " + shell_quote(path_text(library));
}

}  // namespace elvarin::harness
