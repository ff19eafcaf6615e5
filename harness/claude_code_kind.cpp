// Claude Code: registered by its own `claude mcp add`, read back from the file it keeps.
#include "harness/config_file.hpp"
#include "harness/harness_table.hpp"
#include "harness/path_text.hpp"

namespace elvarin::harness {
namespace {

constexpr std::string_view kClaude = "claude";

bool has_entry(const Harness& harness) {
  const auto text = existing_text(harness.config_path);
  return text && json_has_entry(*text, kMcpServersKey);
}

std::optional<ServerCommand> registered(const Harness& harness) {
  const auto text = existing_text(harness.config_path);
  if (!text) return std::nullopt;
  return json_server(*text, kMcpServersKey);
}

std::expected<Registration, std::string> plan(const Harness& harness, const ServerLaunch& launch) {
  const std::string name(kServerName);
  const std::string claude(kClaude);
  if (const auto server = registered(harness);
      server && server->command == launch.program.native() && server->args == launch_args(launch)) {
    return up_to_date(harness);
  }
  std::vector<std::string> add = {claude, "mcp", "add", "--scope", "user", name, "--", launch.program.native(),
                                  std::string(kLibraryOption), launch.library.native()};
  return Registration{
      .step = RegistrationStep::RunCommand,
      .replaces_entry = has_entry(harness),
      .action = "lancerait " + command_line(add),
      .shown = {},
      .new_text = {},
      // An earlier registration would make `add` fail; whether there was one does not matter.
      .clear_args = {claude, "mcp", "remove", name, "--scope", "user"},
      .command_args = std::move(add)};
}

}  // namespace

const Kind kClaudeCodeKind{.has_entry = has_entry, .registered = registered, .plan = plan, .setup_repairs = true};

}  // namespace elvarin::harness
