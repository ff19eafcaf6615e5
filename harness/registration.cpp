#include "harness/registration.hpp"

#include <string_view>
#include <utility>

#include "harness/config_file.hpp"
#include "harness/harness_table.hpp"
#include "harness/path_text.hpp"
#include "model/text.hpp"
#include "platform/process.hpp"

namespace elvarin::harness {
namespace {

using Outcome = std::expected<std::string, std::string>;

constexpr std::string_view kUpToDate = " (déjà à jour)";

// Backs the file up (when there is one) and writes the new text in its place.
Outcome replace_config(const std::filesystem::path& config, const std::string& text) {
  const auto copy = backup(config);
  if (!copy) return std::unexpected(copy.error());
  if (const auto written = write_config(config, text); !written) return std::unexpected(written.error());
  if (!*copy) return std::string();
  return " (copie : " + path_text(**copy) + ")";
}

Outcome run_command(const Registration& registration) {
  if (!registration.clear_args.empty()) (void)platform::run_captured(registration.clear_args);
  const auto ran = platform::run_captured(registration.command_args);
  const std::string program = registration.command_args.front();
  if (!ran) {
    return std::unexpected("la commande « " + program + " » est introuvable (" + ran.error().message() +
                           "). À la main : " + command_line(registration.command_args));
  }
  if (ran->succeeded()) return std::string();
  const std::string errors = model::replace_invalid_utf8(ran->err);
  return std::unexpected(std::string(model::trim_white_space(errors)));
}

}  // namespace

Registration up_to_date(const Harness& harness) {
  return Registration{.step = RegistrationStep::None,
                      .replaces_entry = false,
                      .action = "déjà à jour (" + path_text(harness.config_path) + ")",
                      .shown = {},
                      .new_text = {},
                      .clear_args = {},
                      .command_args = {}};
}

std::expected<Registration, std::string> plan_registration(const Harness& harness, const ServerLaunch& launch) {
  return harness.kind->plan(harness, launch);
}

Outcome carry_out(const Harness& harness, const Registration& registration) {
  switch (registration.step) {
    case RegistrationStep::None: return std::string(kUpToDate);
    case RegistrationStep::WriteFile: return replace_config(harness.config_path, registration.new_text);
    case RegistrationStep::RunCommand: return run_command(registration);
  }
  std::unreachable();
}

}  // namespace elvarin::harness
