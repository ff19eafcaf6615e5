#include "harness/registration.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "model/text.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace elvarin::harness {
namespace {

namespace fs = std::filesystem;
using Outcome = std::expected<std::string, std::string>;

constexpr std::string_view kUpToDate = " (déjà à jour)";
constexpr const char* kClaudeCommand = "claude";

// Backs the file up (when there is one) and writes the new text in its place.
Outcome replace_config(const fs::path& config, const std::string& text) {
  const auto copy = backup(config);
  if (!copy) return std::unexpected(copy.error());
  if (const auto written = write_config(config, text); !written) return std::unexpected(written.error());
  if (!*copy) return std::string();
  return " (copie : " + path_text(**copy) + ")";
}

// The file's bytes even when they are not UTF-8: such a file is refused or appended to, never taken for
// a missing one and replaced by a fresh configuration.
std::optional<std::string> existing_text(const fs::path& config) {
  auto text = platform::read_file(config);
  if (!text) return std::nullopt;
  return std::move(*text);
}

Outcome register_json(const Harness& harness, const fs::path& program, const fs::path& library) {
  const std::optional<std::string> existing = existing_text(harness.config_path);
  const auto merged = merge_json(existing, server_entry(program, library));
  if (!merged) return std::unexpected(merged.error());
  if (existing && *merged == *existing) return std::string(kUpToDate);
  return replace_config(harness.config_path, *merged);
}

Outcome register_codex(const Harness& harness, const fs::path& program, const fs::path& library) {
  const std::optional<std::string> existing = existing_text(harness.config_path);
  const std::string block = codex_block(program, library);
  if (existing && existing->find(block) != std::string::npos) return std::string(kUpToDate);
  // A TOML table cannot be declared twice, and editing one in place is beyond a plain append.
  if (existing && codex_has_entry(*existing)) {
    return std::unexpected("« " + std::string(kServerName) + " » existe déjà dans " +
                           path_text(harness.config_path) + " : modifiez-le à la main");
  }
  return replace_config(harness.config_path, append_codex(existing, block));
}

Outcome register_claude_code(const fs::path& program, const fs::path& library) {
  const std::string name(kServerName);
  // An earlier registration would make `add` fail; whether there was one does not matter.
  (void)platform::run_captured({kClaudeCommand, "mcp", "remove", name, "--scope", "user"});
  const auto added = platform::run_captured(
      {kClaudeCommand, "mcp", "add", "--scope", "user", name, "--", program.native(), "--library", library.native()});
  if (!added) {
    return std::unexpected("la commande « claude » est introuvable (" + added.error().message() +
                           "). À la main : claude mcp add --scope user " + name + " -- " +
                           shell_quote(path_text(program)) + " --library " +
                           shell_quote(path_text(library)));
  }
  if (added->succeeded()) return std::string();
  const std::string errors = model::replace_invalid_utf8(added->err);
  return std::unexpected(std::string(model::trim_white_space(errors)));
}

}  // namespace

Outcome register_harness(const Harness& harness, const fs::path& program, const fs::path& library) {
  switch (harness.kind) {
    case HarnessKind::JsonFile: return register_json(harness, program, library);
    case HarnessKind::TomlFile: return register_codex(harness, program, library);
    case HarnessKind::CommandLine: return register_claude_code(program, library);
  }
  std::unreachable();
}

}  // namespace elvarin::harness
