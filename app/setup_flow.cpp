#include "app/setup_flow.hpp"

#include <algorithm>
#include <array>
#include <iostream>
#include <string_view>
#include <system_error>
#include <vector>

#include "harness/registration.hpp"
#include "harness/setup.hpp"
#include "model/text.hpp"
#include "platform/descriptors.hpp"
#include "platform/environment.hpp"

namespace elvarin::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoTerminal = "pas de terminal pour demander confirmation : ajoutez --yes";
constexpr std::string_view kNoHarness =
    "Aucun harnais connu n'a été trouvé sur cette machine. Configuration à copier :";
constexpr std::string_view kSimulated = " (simulation, rien n'est écrit)";
constexpr std::string_view kPrompt = " [O/n] ";
constexpr std::string_view kSkipped = "  ignoré";
constexpr std::string_view kNothingChanged = "Rien n'a été modifié.";
constexpr std::string_view kEnableReminder =
    "Pensez à activer le MCP dans Elvarin (Réglages › Automatisation) : tant qu'il est désactivé, le serveur "
    "refuse de démarrer.";
constexpr std::array<std::string_view, 5> kYesAnswers = {"", "o", "y", "oui", "yes"};

// The path to register: --binary exactly as typed, else the running executable, canonical.
std::expected<fs::path, std::string> program_path(const std::optional<fs::path>& binary) {
  if (binary) return *binary;
  const auto executable = platform::executable_path();
  if (!executable) return std::unexpected(executable.error().message());
  std::error_code error;
  const fs::path canonical = fs::canonical(*executable, error);
  if (error) return std::unexpected(error.message());
  return harness::strip_verbatim(canonical);
}

std::expected<fs::path, std::string> library_path(const fs::path& library) {
  std::error_code error;
  const fs::path canonical = fs::canonical(library, error);
  if (error) return std::unexpected(error.message());
  return harness::strip_verbatim(canonical);
}

std::vector<harness::Harness> installed(const std::vector<harness::Harness>& known) {
  std::vector<harness::Harness> found;
  for (const harness::Harness& harness : known) {
    if (harness::is_installed(harness)) found.push_back(harness);
  }
  return found;
}

std::string question(const harness::Harness& harness) {
  return harness.name + " : " + (harness::is_registered(harness) ? "mettre à jour" : "ajouter") + " « " +
         std::string(harness::kServerName) + " » ?";
}

// Asks on the terminal. Return and the end of input accept; a read error or any other answer declines.
bool confirm(const std::string& asked) {
  std::cout << asked << kPrompt << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer) && std::cin.bad()) return false;
  const std::string normalized = model::to_lower(model::trim_white_space(answer));
  return std::find(kYesAnswers.begin(), kYesAnswers.end(), normalized) != kYesAnswers.end();
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

std::string rights_line(const mcp::AccessResult& access) {
  if (!access) return "Droits : " + std::string(access.error().french_text()) + ".";
  return std::string("Droits : OK, ") + (access->write ? "lecture et modification autorisées" : "lecture seule") + ".";
}

std::expected<void, std::string> run_setup(const fs::path& library, const SetupOptions& options) {
  const auto program = program_path(options.binary);
  if (!program) return std::unexpected(program.error());
  const auto folder = library_path(library);
  if (!folder) return std::unexpected(folder.error());
  std::cout << "Serveur : " << harness::path_text(*program) << "\n";
  std::cout << "Bibliothèque : " << harness::path_text(*folder) << "\n";
  const mcp::AccessResult access = mcp::check_library_access(*folder);
  std::cout << rights_line(access) << "\n\n";

  if (!options.yes && !options.dry_run && !platform::is_terminal(platform::kStandardInput)) return std::unexpected(std::string(kNoTerminal));
  const auto known = harness::harnesses();
  if (!known) return std::unexpected(known.error());
  const std::vector<harness::Harness> found = installed(*known);
  if (found.empty()) {
    std::cout << kNoHarness << "\n\n" << harness::generic_snippet(*program, *folder) << "\n";
    return {};
  }

  std::vector<std::string> registered;
  for (const harness::Harness& harness : found) {
    const std::string asked = question(harness);
    if (options.dry_run) {
      std::cout << asked << kSimulated << "\n";
      continue;
    }
    if (!options.yes && !confirm(asked)) {
      std::cout << kSkipped << "\n";
      continue;
    }
    const auto outcome = harness::register_harness(harness, *program, *folder);
    if (outcome) {
      std::cout << "  " << harness.name << " : fait" << *outcome << "\n";
      registered.push_back(harness.name);
    } else {
      std::cout << "  " << harness.name << " : ÉCHEC, " << outcome.error() << "\n";
    }
  }

  std::cout << "\n";
  if (registered.empty()) {
    std::cout << kNothingChanged << "\n";
  } else {
    std::cout << "Redémarrez " << joined(registered) << " pour qu'il découvre Elvarin.\n";
  }
  if (!access) std::cout << kEnableReminder << "\n";
  return {};
}

}  // namespace elvarin::app
