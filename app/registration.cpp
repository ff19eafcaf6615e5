#include "app/registration.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "mcp/child_process.hpp"
#include "mcp/system_io.hpp"
#include "mcp/unicode_text.hpp"
#include "model/text.hpp"

namespace elvarin::app {
namespace {

namespace fs = std::filesystem;
using Outcome = std::expected<std::string, std::string>;

constexpr std::string_view kUpToDate = " (déjà à jour)";
constexpr const char* kClaudeCommand = "claude";

// Backs the file up (when there is one) and writes the new text in its place.
Outcome replace_config(const fs::path& config, const std::string& text) {
  const auto copy = mcp::backup(config);
  if (!copy) return std::unexpected(copy.error());
  if (const auto written = mcp::write_config(config, text); !written) return std::unexpected(written.error());
  if (!*copy) return std::string();
  return " (copie : " + mcp::path_text(**copy) + ")";
}

// The file's bytes even when they are not UTF-8: such a file is refused or appended to, never taken for
// a missing one and replaced by a fresh configuration.
std::optional<std::string> existing_text(const fs::path& config) { return mcp::read_whole_file(config); }

Outcome register_json(const mcp::Harness& harness, const fs::path& program, const fs::path& library) {
  const std::optional<std::string> existing = existing_text(harness.config_path);
  const auto merged = mcp::merge_json(existing, mcp::server_entry(program, library));
  if (!merged) return std::unexpected(merged.error());
  if (existing && *merged == *existing) return std::string(kUpToDate);
  return replace_config(harness.config_path, *merged);
}

Outcome register_codex(const mcp::Harness& harness, const fs::path& program, const fs::path& library) {
  const std::optional<std::string> existing = existing_text(harness.config_path);
  const std::string block = mcp::codex_block(program, library);
  if (existing && existing->find(block) != std::string::npos) return std::string(kUpToDate);
  // A TOML table cannot be declared twice, and editing one in place is beyond a plain append.
  if (existing && mcp::codex_has_entry(*existing)) {
    return std::unexpected("« " + std::string(mcp::kServerName) + " » existe déjà dans " +
                           mcp::path_text(harness.config_path) + " : modifiez-le à la main");
  }
  return replace_config(harness.config_path, mcp::append_codex(existing, block));
}

Outcome register_claude_code(const fs::path& program, const fs::path& library) {
  const std::string name(mcp::kServerName);
  // An earlier registration would make `add` fail; whether there was one does not matter.
  (void)mcp::run_captured({kClaudeCommand, "mcp", "remove", name, "--scope", "user"});
  const auto added = mcp::run_captured(
      {kClaudeCommand, "mcp", "add", "--scope", "user", name, "--", program.native(), "--library", library.native()});
  if (!added) {
    return std::unexpected("la commande « claude » est introuvable (" + added.error().message() +
                           "). À la main : claude mcp add --scope user " + name + " -- " +
                           mcp::shell_quote(mcp::path_text(program)) + " --library " +
                           mcp::shell_quote(mcp::path_text(library)));
  }
  if (added->succeeded()) return std::string();
  const std::string errors = model::replace_invalid_utf8(added->err);
  return std::unexpected(std::string(mcp::trim_white_space(errors)));
}

}  // namespace

Outcome register_harness(const mcp::Harness& harness, const fs::path& program, const fs::path& library) {
  switch (harness.kind) {
    case mcp::HarnessKind::JsonFile: return register_json(harness, program, library);
    case mcp::HarnessKind::TomlFile: return register_codex(harness, program, library);
    case mcp::HarnessKind::CommandLine: return register_claude_code(program, library);
  }
  std::unreachable();
}

}  // namespace elvarin::app
