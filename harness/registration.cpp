#include "harness/registration.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "harness/codex_config.hpp"
#include "model/text.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace elvarin::harness {
namespace {

namespace fs = std::filesystem;
using Planned = std::expected<Registration, std::string>;
using Outcome = std::expected<std::string, std::string>;

constexpr std::string_view kUpToDate = " (déjà à jour)";
constexpr const char* kClaudeCommand = "claude";

Registration up_to_date() { return Registration{}; }

Registration file_change(std::string new_text, std::string shown, bool replaces_entry) {
  return Registration{.step = RegistrationStep::WriteFile,
                      .replaces_entry = replaces_entry,
                      .new_text = std::move(new_text),
                      .shown = std::move(shown),
                      .claude_args = {}};
}

// The file's bytes even when they are not UTF-8: such a file is refused, never taken for a missing one
// and replaced by a fresh configuration.
std::optional<std::string> existing_text(const fs::path& config) {
  auto text = platform::read_file(config);
  if (!text) return std::nullopt;
  return std::move(*text);
}

Planned plan_json(const Harness& harness, const fs::path& program, const fs::path& library) {
  const std::optional<std::string> existing = existing_text(harness.config_path);
  const json::Json entry = harness_entry(harness, program, library);
  auto merged = merge_json(existing, harness.servers_key, entry);
  if (!merged) return std::unexpected(merged.error());
  if (existing && *merged == *existing) return up_to_date();
  const bool replaces = existing && json_has_entry(*existing, harness.servers_key);
  return file_change(std::move(*merged), json::write_pretty(entry), replaces);
}

Planned plan_codex(const Harness& harness, const fs::path& program, const fs::path& library) {
  const std::optional<std::string> existing = existing_text(harness.config_path);
  const auto entry = codex_entry(existing.value_or(""), program, library);
  if (!entry) return std::unexpected(entry.error());
  switch (*entry) {
    case CodexEntry::Ours: return up_to_date();
    case CodexEntry::Other:
      return std::unexpected("« " + std::string(kServerName) + " » existe déjà dans " + path_text(harness.config_path) +
                             " : modifiez-le à la main");
    case CodexEntry::InlineServers:
      // A table appended after an inline mcp_servers would define it twice.
      return std::unexpected("« mcp_servers » est écrit sur une ligne dans " + path_text(harness.config_path) +
                             " : ajoutez-y « " + std::string(kServerName) + " » à la main");
    case CodexEntry::Absent: break;
  }
  auto appended = codex_with_entry(existing, program, library);
  if (!appended) return std::unexpected(appended.error());
  return file_change(std::move(*appended), codex_block(program, library), false);
}

Planned plan_claude_code(const Harness& harness, const fs::path& program, const fs::path& library) {
  const std::string name(kServerName);
  if (const auto server = registered_server(harness);
      server && server->command == program.native() &&
      server->args == std::vector<std::string>{"--library", library.native()}) {
    return up_to_date();
  }
  return Registration{
      .step = RegistrationStep::RunClaude,
      .replaces_entry = is_registered(harness),
      .new_text = {},
      .shown = std::string(kClaudeCommand) + " mcp add --scope user " + name + " -- " +
               shell_quote(path_text(program)) + " --library " + shell_quote(path_text(library)),
      .claude_args = {kClaudeCommand, "mcp", "add", "--scope", "user", name, "--", program.native(), "--library",
                      library.native()}};
}

// Backs the file up (when there is one) and writes the new text in its place.
Outcome replace_config(const fs::path& config, const std::string& text) {
  const auto copy = backup(config);
  if (!copy) return std::unexpected(copy.error());
  if (const auto written = write_config(config, text); !written) return std::unexpected(written.error());
  if (!*copy) return std::string();
  return " (copie : " + path_text(**copy) + ")";
}

Outcome run_claude(const Registration& registration) {
  const std::string name(kServerName);
  // An earlier registration would make `add` fail; whether there was one does not matter.
  (void)platform::run_captured({kClaudeCommand, "mcp", "remove", name, "--scope", "user"});
  const auto added = platform::run_captured(registration.claude_args);
  if (!added) {
    return std::unexpected("la commande « claude » est introuvable (" + added.error().message() +
                           "). À la main : " + registration.shown);
  }
  if (added->succeeded()) return std::string();
  const std::string errors = model::replace_invalid_utf8(added->err);
  return std::unexpected(std::string(model::trim_white_space(errors)));
}

}  // namespace

Planned plan_registration(const Harness& harness, const fs::path& program, const fs::path& library) {
  switch (harness.kind) {
    case HarnessKind::JsonFile: return plan_json(harness, program, library);
    case HarnessKind::TomlFile: return plan_codex(harness, program, library);
    case HarnessKind::CommandLine: return plan_claude_code(harness, program, library);
  }
  std::unreachable();
}

Outcome carry_out(const Harness& harness, const Registration& registration) {
  switch (registration.step) {
    case RegistrationStep::None: return std::string(kUpToDate);
    case RegistrationStep::WriteFile: return replace_config(harness.config_path, registration.new_text);
    case RegistrationStep::RunClaude: return run_claude(registration);
  }
  std::unreachable();
}

Outcome register_harness(const Harness& harness, const fs::path& program, const fs::path& library) {
  const auto registration = plan_registration(harness, program, library);
  if (!registration) return std::unexpected(registration.error());
  return carry_out(harness, *registration);
}

}  // namespace elvarin::harness
