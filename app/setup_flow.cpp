#include "app/setup_flow.hpp"

#include <algorithm>
#include <array>
#include <iostream>
#include <string_view>
#include <system_error>
#include <vector>

#include "harness/harness_table.hpp"
#include "harness/path_text.hpp"
#include "harness/registration.hpp"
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

// The path to register: --binary exactly as typed, which must name a program, else the running
// program by the path it was invoked with (see harness::invoked_program).
std::expected<fs::path, std::string> program_path(const std::optional<fs::path>& binary, std::string_view invoked) {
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
  return harness::strip_verbatim(harness::invoked_program(invoked, *executable));
}

std::expected<fs::path, std::string> library_path(const fs::path& library) {
  const auto canonical = platform::canonical_path(library);
  if (!canonical) return std::unexpected(canonical.error().message());
  return harness::strip_verbatim(*canonical);
}

std::expected<harness::ServerLaunch, std::string> resolve_launch(const fs::path& library, const SetupOptions& options,
                                                                 std::string_view invoked) {
  auto program = program_path(options.binary, invoked);
  if (!program) return std::unexpected(program.error());
  auto folder = library_path(library);
  if (!folder) return std::unexpected(folder.error());
  return harness::ServerLaunch{std::move(*program), std::move(*folder)};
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

// "  <harness> : ÉCHEC, <reason>", a reason of several lines (an entry to paste) indented below.
void show_failure(const harness::Harness& harness, std::string_view reason) {
  const std::size_t first_end = std::min(reason.find('\n'), reason.size());
  std::cout << "  " << harness.name << " : ÉCHEC, " << reason.substr(0, first_end) << "\n";
  if (first_end < reason.size()) std::cout << indented(reason.substr(first_end + 1), "      ");
}

// What a real run would do to this harness, written out in full.
void show_simulation(const harness::Harness& harness, const std::expected<harness::Registration, std::string>& planned) {
  if (!planned) return show_failure(harness, planned.error());
  std::cout << "  " << harness.name << " : " << planned->action << (planned->shown.empty() ? "\n" : " :\n");
  std::cout << indented(planned->shown, "      ");
}

enum class Change { None, Made };

// One harness: plan, show or ask, carry out, report. Only a rewritten configuration or a command that
// ran counts as a change.
Change set_up(const harness::Harness& harness, const harness::ServerLaunch& launch, const SetupOptions& options) {
  const auto planned = harness::plan_registration(harness, launch);
  if (options.dry_run) {
    show_simulation(harness, planned);
    return Change::None;
  }
  if (!planned) {
    show_failure(harness, planned.error());
    return Change::None;
  }
  const bool changes = planned->step != harness::RegistrationStep::None;
  if (changes && !options.yes && !confirm(question(harness, *planned))) {
    std::cout << kSkipped << "\n";
    return Change::None;
  }
  const auto outcome = harness::carry_out(harness, *planned);
  if (!outcome) {
    show_failure(harness, outcome.error());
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

std::expected<void, std::string> run_setup(const fs::path& library, const SetupOptions& options,
                                           std::string_view invoked) {
  const auto launch = resolve_launch(library, options, invoked);
  if (!launch) return std::unexpected(launch.error());
  std::cout << "Serveur : " << harness::path_text(launch->program) << "\n";
  std::cout << "Bibliothèque : " << harness::path_text(launch->library) << "\n";
  const mcp::AccessResult access = mcp::check_library_access(launch->library);
  std::cout << rights_line(access) << "\n\n";

  if (!options.yes && !options.dry_run && !platform::is_terminal(platform::kStandardInput)) {
    return std::unexpected(std::string(kNoTerminal));
  }
  const auto known = harness::harnesses();
  if (!known) return std::unexpected(known.error());
  const std::vector<harness::Harness> found = installed(*known);
  if (found.empty()) {
    std::cout << kNoHarness << "\n\n" << harness::generic_snippet(*launch) << "\n";
    return {};
  }

  if (options.dry_run) std::cout << kSimulation << "\n";
  std::vector<std::string> changed;
  for (const harness::Harness& harness : found) {
    if (set_up(harness, *launch, options) == Change::Made) changed.push_back(harness.name);
  }
  std::cout << "\n" << (changed.empty() ? std::string(kNothingChanged) : restart_line(changed)) << "\n";
  if (!access) std::cout << kEnableReminder << "\n";
  return {};
}

}  // namespace elvarin::app
