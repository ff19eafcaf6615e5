#include "app/doctor.hpp"

#include <iostream>
#include <memory>
#include <string_view>
#include <system_error>

#include "app/doctor_cache.hpp"
#include "app/projection_cache_file.hpp"
#include "app/report_lines.hpp"
#include "app/setup_flow.hpp"
#include "backends/local_folder.hpp"
#include "engine/engine.hpp"
#include "harness/harness_table.hpp"
#include "harness/path_text.hpp"
#include "mcp/access.hpp"
#include "mcp/writer_slots.hpp"
#include "platform/environment.hpp"
#include "platform/paths.hpp"
#include "store/store.hpp"
#include "sync/library_layout.hpp"

namespace elvarin::app {
namespace {

constexpr std::size_t kNameColumn = 15;
constexpr std::string_view kNoSlot = "Écriture : aucun emplacement libre, ou dossier de verrous inutilisable.";
constexpr std::string_view kReadingOnly =
    "Écriture : non, vous n'autorisez que la lecture (Réglages › Automatisation dans Elvarin).";
constexpr std::string_view kNoLibrary =
    "Ce dossier ne contient pas de bibliothèque Elvarin (ni log/, ni devices/, ni snapshots/) : indiquez avec "
    "--library le dossier choisi dans Réglages d'Elvarin.";
constexpr std::string_view kNoLog =
    "  Pas de dossier log/ : aucun appareil n'y a encore écrit, ou la synchronisation ne l'a pas encore apporté.";
constexpr std::string_view kWillRefuse = "Le serveur refusera de démarrer tant que les droits ne sont pas rétablis.";

std::string reading_line(const engine::SyncReport& report) {
  std::string line = "Lecture : " + std::to_string(report.counts.ops) + " opération(s) lue(s)";
  if (!report.pending.empty()) {
    line += ", " + std::to_string(report.pending.size()) + " fichier(s) pas encore téléchargé(s) (iCloud, Dropbox…)";
  }
  return line + ".";
}

// What the catch-up could not use yet, below the reading line: damaged files, then files not
// downloaded yet, each list bounded.
void print_library_files(const engine::SyncReport& report) {
  for (const auto& problem : problem_lines(report.problems)) std::cout << "  Endommagé : " << problem << "\n";
  const auto pending = pending_names(report.pending);
  for (std::size_t i = 0; i < pending.size() && i < kShownProblemFiles; ++i) {
    std::cout << "  Pas encore téléchargé : " << pending[i] << "\n";
  }
  if (pending.size() > kShownProblemFiles) {
    std::cout << "  … et " << pending.size() - kShownProblemFiles << " autres\n";
  }
}

// Probes the slots without taking one or creating a lock file, so that doctor changes nothing and a
// server started next still finds the slot. Reading only leaves the slots out of it.
std::string writer_line(const std::filesystem::path& library, const mcp::AccessResult& access) {
  if (access && !access->write) return std::string(kReadingOnly);
  const std::optional<std::string> device = mcp::free_slot_device(library);
  if (!device) return std::string(kNoSlot);
  return "Écriture : emplacement libre (appareil « " + *device + " »).";
}

// How the person runs this program again, pasted as it is: the bare name only when PATH finds this
// very program by it.
std::string program_word(std::string_view invoked) {
  const auto executable = platform::executable_path();
  return executable ? harness::program_word(invoked, *executable) : std::string(invoked);
}

std::string setup_command(const std::filesystem::path& library, std::string_view invoked) {
  std::string command = "`";
  command.append(program_word(invoked)).append(" setup ").append(harness::kLibraryOption).append(" ");
  command.append(harness::shell_quote(harness::path_text(platform::library_identity(library)))).append("`");
  return command;
}

// What to do about a registration that would not serve this library: setup repairs what its kind lets
// it rewrite, the rest is the user's to edit.
std::string remedy(const harness::Harness& harness, const std::string& setup) {
  if (!harness.kind->setup_repairs) return "modifiez-le dans " + harness::path_text(harness.config_path);
  return "relancez " + setup;
}

std::string working_status(const harness::ServerCommand& server, const harness::Harness& harness,
                           const std::string& setup) {
  if (!harness::is_versioned_path(server.command)) return "Elvarin est inscrit";
  return "inscrit par un chemin propre à cette version (" + server.command +
         "), qu'une mise à jour supprimera : " + remedy(harness, setup) + " par un lien qui ne change pas";
}

std::string registration_status(const harness::Harness& harness, const std::string& setup,
                                const std::filesystem::path& library) {
  const auto server = harness::registered_server(harness);
  if (!server) return "inscrit, mais l'entrée ne dit pas quel programme lancer : " + remedy(harness, setup);
  const auto named = harness::registered_library(*server).value_or("");
  switch (harness::check_server(*server, library)) {
    case harness::ServerFault::None: return working_status(*server, harness, setup);
    case harness::ServerFault::ProgramMissing:
      return "inscrit, mais le programme n'existe plus (" + server->command + ") : " + remedy(harness, setup);
    case harness::ServerFault::NotExecutable:
      return "inscrit, mais le programme n'est pas exécutable (" + server->command + ") : " + remedy(harness, setup);
    case harness::ServerFault::NoLibrary:
      return "inscrit sans " + std::string(harness::kLibraryOption) + " : " + remedy(harness, setup);
    case harness::ServerFault::OtherLibrary:
      return "inscrit pour une autre bibliothèque (" + named + ") : " + remedy(harness, setup);
  }
  return {};
}

std::string harness_status(const harness::Harness& harness, const std::string& setup,
                           const std::filesystem::path& library) {
  if (!harness::is_installed(harness)) return "non installé";
  if (harness::is_registered(harness)) return registration_status(harness, setup, library);
  return "installé, Elvarin pas encore inscrit (lancez " + setup + ")";
}

// Two spaces, the name padded to its column (the names are ASCII, so bytes are characters), the status.
std::string harness_line(const harness::Harness& harness, const std::string& setup, const std::filesystem::path& library) {
  std::string line = "  " + harness.name;
  if (harness.name.size() < kNameColumn) line.append(kNameColumn - harness.name.size(), ' ');
  return line + " " + harness_status(harness, setup, library);
}

bool has_entry(const std::filesystem::path& library, std::string_view name) {
  std::error_code error;
  return std::filesystem::exists(library / name, error);
}

// The title, then one line per known harness; without a home folder, the title only.
std::expected<void, std::string> print_harnesses(const std::filesystem::path& library, std::string_view invoked) {
  std::cout << "Harnais :\n";
  const auto known = harness::harnesses();
  if (!known) return std::unexpected(known.error());
  const std::string setup = setup_command(library, invoked);
  for (const harness::Harness& harness : *known) std::cout << harness_line(harness, setup, library) << "\n";
  return {};
}

}  // namespace

std::expected<void, std::string> run_doctor(const std::filesystem::path& library, std::string_view invoked,
                                            bool forget_cache) {
  std::cout << "Bibliothèque : " << harness::path_text(library) << "\n";
  if (!holds_a_library(library)) {
    std::cout << kNoLibrary << "\n";
    for (const auto& line : forgotten_cache_lines(library, forget_cache, program_word(invoked))) std::cout << line << "\n";
    return print_harnesses(library, invoked);
  }
  const mcp::AccessResult access = mcp::check_library_access(library);
  std::cout << rights_line(access) << "\n";

  auto store = store::Store::open_in_memory();
  if (!store) return std::unexpected(store.error().message());
  auto opened = engine::Engine::open_read_only(std::move(*store), std::make_unique<backends::LocalFolder>(library),
                                               {.cache = projection_cache_for(library), .check_every_byte = true});
  if (!opened) return std::unexpected(opened.error().message());
  std::cout << reading_line(opened->report) << "\n";
  print_library_files(opened->report);
  if (!has_entry(library, sync::kLogFolder)) std::cout << kNoLog << "\n";
  std::cout << writer_line(library, access) << "\n";
  std::cout << cache_line(library, opened->engine) << "\n";
  if (auto shared = shared_projection_line(opened->engine)) std::cout << "  " << *shared << "\n";
  for (const auto& line : forgotten_cache_lines(library, forget_cache, program_word(invoked))) std::cout << line << "\n";

  if (auto printed = print_harnesses(library, invoked); !printed) return printed;

  if (!access) std::cout << "\n" << kWillRefuse << "\n";
  return {};
}

}  // namespace elvarin::app
