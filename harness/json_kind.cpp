// A harness that keeps its servers in a JSON file: our entry merged into it.
#include "harness/config_file.hpp"
#include "harness/harness_table.hpp"
#include "harness/path_text.hpp"

namespace elvarin::harness {
namespace {

// "« command »", "« command » et « args »", "« a », « b » et « c »".
std::string members_listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " et " : ", ";
    text += "« " + names[i] + " »";
  }
  return text;
}

bool has_entry(const Harness& harness) {
  const auto text = existing_text(harness.config_path);
  return text && json_has_entry(*text, harness.json.servers_key);
}

std::optional<ServerCommand> registered(const Harness& harness) {
  const auto text = existing_text(harness.config_path);
  if (!text) return std::nullopt;
  return json_server(*text, harness.json.servers_key);
}

std::expected<Registration, std::string> plan(const Harness& harness, const ServerLaunch& launch) {
  const std::string config = path_text(harness.config_path);
  const auto existing = text_to_edit(harness.config_path);
  if (!existing) return std::unexpected(existing.error());
  auto merged = merge_json(*existing, harness.json, launch);
  if (!merged) return std::unexpected(merged.error());
  if (merged->changed.empty()) return up_to_date(harness);
  const std::string place = "« " + std::string(kServerName) + " » dans « " + harness.json.servers_key + " » de " + config;
  return Registration{
      .step = RegistrationStep::WriteFile,
      .replaces_entry = merged->replaces_entry,
      .action = merged->replaces_entry ? "changerait " + members_listed(merged->changed) + " de " + place
                                       : "ajouterait " + place,
      .shown = json::write_pretty(merged->entry),
      .new_text = std::move(merged->text),
      .clear_args = {},
      .command_args = {}};
}

}  // namespace

const Kind kJsonFileKind{.has_entry = has_entry, .registered = registered, .plan = plan, .setup_repairs = true};

}  // namespace elvarin::harness
