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
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace elvarin::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoTerminal = "pas de terminal pour demander confirmation : ajoutez --yes";
constexpr std::string_view kNoHarness =
    "Aucun harnais connu n'a été trouvé sur cette machine. Configuration à copier :";
constexpr std::string_view kSimulation = "Simulation : rien n'est écrit, voici ce qui serait fait.";
constexpr std::string_view kPrompt = " [O/n] ";
constexpr std::string_view kSkipped = "  ignoré";
constexpr std::string_view kNothingChanged = "Rien n'a été modifié.";
constexpr std::string_view kEnableReminder =
    "Pensez à activer le MCP dans Elvarin (Réglages › Automatisation) : tant qu'il est désactivé, le serveur "
    "refuse de démarrer.";
constexpr std::array<std::string_view, 5> kYesAnswers = {"", "o", "y", "oui", "yes"};

struct Paths {
  fs::path program;
  fs::path library;
};

// The path to register: --binary exactly as typed, which must name a program, else the running
// executable, canonical.
std::expected<fs::path, std::string> program_path(const std::optional<fs::path>& binary) {
  if (binary) {
    std::error_code error;
    if (!fs::exists(*binary, error)) return std::unexpected("--binary : " + harness::path_text(*binary) + " n'existe pas");
    if (!platform::is_executable_file(*binary)) {
      return std::unexpected("--binary : " + harness::path_text(*binary) + " n'est pas un programme exécutable");
    }
    return *binary;
  }
  const auto executable = platform::executable_path();
  if (!executable) return std::unexpected(executable.error().message());
  const auto canonical = platform::canonical_path(*executable);
  if (!canonical) return std::unexpected(canonical.error().message());
  return harness::strip_verbatim(*canonical);
}

std::expected<fs::path, std::string> library_path(const fs::path& library) {
  const auto canonical = platform::canonical_path(library);
  if (!canonical) return std::unexpected(canonical.error().message());
  return harness::strip_verbatim(*canonical);
}

std::expected<Paths, std::string> resolve_paths(const fs::path& library, const SetupOptions& options) {
  auto program = program_path(options.binary);
  if (!program) return std::unexpected(program.error());
  auto folder = library_path(library);
  if (!folder) return std::unexpected(folder.error());
  return Paths{std::move(*program), std::move(*folder)};
}

std::vector<harness::Harness> installed(const std::vector<harness::Harness>& known) {
  std::vector<harness::Harness> found;
  for (const harness::Harness& harness : known) {
    if (harness::is_installed(harness)) found.push_back(harness);
  }
  return found;
}

std::string question(const harness::Harness& harness, const harness::Registration& registration) {
  return harness.name + " : " + (registration.replaces_entry ? "mettre à jour" : "ajouter") + " « " +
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

// Each line of `text` after `indent`.
std::string indented(std::string_view text, std::string_view indent) {
  std::string lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    lines += std::string(indent) + std::string(text.substr(0, end)) + "\n";
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// What a real run would do to this harness, written out in full.
void show_simulation(const harness::Harness& harness, const std::expected<harness::Registration, std::string>& planned) {
  if (!planned) {
    std::cout << "  " << harness.name << " : ÉCHEC, " << planned.error() << "\n";
    return;
  }
  const std::string config = harness::path_text(harness.config_path);
  const std::string name(harness::kServerName);
  switch (planned->step) {
    case harness::RegistrationStep::None:
      std::cout << "  " << harness.name << " : déjà à jour (" << config << ")\n";
      return;
    case harness::RegistrationStep::WriteFile:
      if (harness.kind == harness::HarnessKind::TomlFile) {
        std::cout << "  " << harness.name << " : ajouterait à la fin de " << config << " :\n";
      } else {
        std::cout << "  " << harness.name << " : " << (planned->replaces_entry ? "remplacerait" : "ajouterait")
                  << " « " << name << " » dans « " << harness.servers_key << " » de " << config << " :\n";
      }
      std::cout << indented(planned->shown, "      ");
      return;
    case harness::RegistrationStep::RunClaude:
      std::cout << "  " << harness.name << " : lancerait " << planned->shown << "\n";
      return;
  }
}

enum class Change { None, Made };

// One harness: plan, show or ask, carry out, report. Only a rewritten configuration or a command that
// ran counts as a change.
Change set_up(const harness::Harness& harness, const Paths& paths, const SetupOptions& options) {
  const auto planned = harness::plan_registration(harness, paths.program, paths.library);
  if (options.dry_run) {
    show_simulation(harness, planned);
    return Change::None;
  }
  if (!planned) {
    std::cout << "  " << harness.name << " : ÉCHEC, " << planned.error() << "\n";
    return Change::None;
  }
  const bool changes = planned->step != harness::RegistrationStep::None;
  if (changes && !options.yes && !confirm(question(harness, *planned))) {
    std::cout << kSkipped << "\n";
    return Change::None;
  }
  const auto outcome = harness::carry_out(harness, *planned);
  if (!outcome) {
    std::cout << "  " << harness.name << " : ÉCHEC, " << outcome.error() << "\n";
    return Change::None;
  }
  std::cout << "  " << harness.name << " : fait" << *outcome << "\n";
  return changes ? Change::Made : Change::None;
}

// "A", "A et B", "A, B et C".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " et " : ", ";
    text += names[i];
  }
  return text;
}

std::string restart_line(const std::vector<std::string>& changed) {
  const bool one = changed.size() == 1;
  return "Redémarrez " + listed(changed) + (one ? " pour qu'il découvre" : " pour qu'ils découvrent") + " Elvarin.";
}

}  // namespace

std::string rights_line(const mcp::AccessResult& access) {
  if (!access) return "Droits : " + std::string(access.error().french_text()) + ".";
  return std::string("Droits : OK, ") + (access->write ? "lecture et modification autorisées" : "lecture seule") + ".";
}

std::expected<void, std::string> run_setup(const fs::path& library, const SetupOptions& options) {
  const auto paths = resolve_paths(library, options);
  if (!paths) return std::unexpected(paths.error());
  std::cout << "Serveur : " << harness::path_text(paths->program) << "\n";
  std::cout << "Bibliothèque : " << harness::path_text(paths->library) << "\n";
  const mcp::AccessResult access = mcp::check_library_access(paths->library);
  std::cout << rights_line(access) << "\n\n";

  if (!options.yes && !options.dry_run && !platform::is_terminal(platform::kStandardInput)) {
    return std::unexpected(std::string(kNoTerminal));
  }
  const auto known = harness::harnesses();
  if (!known) return std::unexpected(known.error());
  const std::vector<harness::Harness> found = installed(*known);
  if (found.empty()) {
    std::cout << kNoHarness << "\n\n" << harness::generic_snippet(paths->program, paths->library) << "\n";
    return {};
  }

  if (options.dry_run) std::cout << kSimulation << "\n";
  std::vector<std::string> changed;
  for (const harness::Harness& harness : found) {
    if (set_up(harness, *paths, options) == Change::Made) changed.push_back(harness.name);
  }
  std::cout << "\n" << (changed.empty() ? std::string(kNothingChanged) : restart_line(changed)) << "\n";
  if (!access) std::cout << kEnableReminder << "\n";
  return {};
}

}  // namespace elvarin::app
