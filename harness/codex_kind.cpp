// Codex: our table appended to config.toml, never an entry of the user's rewritten.
#include "harness/codex_config.hpp"
#include "harness/config_file.hpp"
#include "harness/harness_table.hpp"
#include "harness/path_text.hpp"

namespace elvarin::harness {
namespace {

bool has_entry(const Harness& harness) {
  const auto text = existing_text(harness.config_path);
  return text && codex_has_entry(*text);
}

std::optional<ServerCommand> registered(const Harness& harness) {
  const auto text = existing_text(harness.config_path);
  if (!text) return std::nullopt;
  return codex_server(*text);
}

std::expected<Registration, std::string> plan(const Harness& harness, const ServerLaunch& launch) {
  const std::string config = path_text(harness.config_path);
  const auto read = text_to_edit(harness.config_path);
  if (!read) return std::unexpected(read.error());
  const std::optional<std::string>& existing = *read;
  const auto entry = codex_entry(existing.value_or(""), launch);
  if (!entry) return std::unexpected(entry.error());
  switch (*entry) {
    case CodexEntry::Ours: return up_to_date(harness);
    case CodexEntry::Other:
      return std::unexpected("« " + std::string(kServerName) + " » existe déjà dans " + config + " : modifiez-le à la main");
    case CodexEntry::InlineServers:
      // A table appended after an inline mcp_servers would define it twice.
      return std::unexpected("« mcp_servers » est écrit sur une ligne dans " + config + " : ajoutez-y « " +
                             std::string(kServerName) + " » à la main");
    case CodexEntry::Absent: break;
  }
  auto appended = codex_with_entry(existing, launch);
  if (!appended) return std::unexpected(appended.error());
  return Registration{.step = RegistrationStep::WriteFile,
                      .replaces_entry = false,
                      .action = "ajouterait à la fin de " + config,
                      .shown = codex_block(launch),
                      .new_text = std::move(*appended),
                      .clear_args = {},
                      .command_args = {}};
}

}  // namespace

const Kind kCodexKind{.has_entry = has_entry, .registered = registered, .plan = plan, .setup_repairs = false};

}  // namespace elvarin::harness
