#include "app/doctor.hpp"

#include <iostream>
#include <memory>
#include <string_view>

#include "app/report_lines.hpp"
#include "app/setup_flow.hpp"
#include "backends/local_folder.hpp"
#include "engine/engine.hpp"
#include "harness/setup.hpp"
#include "mcp/access.hpp"
#include "mcp/writer_slots.hpp"
#include "store/store.hpp"

namespace elvarin::app {
namespace {

constexpr std::size_t kNameColumn = 15;
constexpr std::string_view kNoSlot = "Écriture : aucun emplacement libre, ou dossier de verrous inutilisable.";
constexpr std::string_view kWillRefuse = "Le serveur refusera de démarrer tant que les droits ne sont pas rétablis.";

std::string reading_line(const engine::SyncReport& report) {
  std::string line = "Lecture : " + std::to_string(report.ops) + " opération(s) lue(s)";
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

// Holds a free slot only while the line is written, so that a server started next still finds it.
std::string writer_line(const std::filesystem::path& library) {
  const std::optional<mcp::WriterSlot> slot = mcp::take_writer_slot(library);
  if (!slot) return std::string(kNoSlot);
  return "Écriture : emplacement libre (appareil « " + slot->device() + " »).";
}

std::string_view harness_status(const harness::Harness& harness) {
  if (!harness::is_installed(harness)) return "non installé";
  if (harness::is_registered(harness)) return "Elvarin est inscrit";
  return "installé, Elvarin pas encore inscrit (lancez `elvarin-mcp setup`)";
}

// Two spaces, the name padded to its column (the names are ASCII, so bytes are characters), the status.
std::string harness_line(const harness::Harness& harness) {
  std::string line = "  " + harness.name;
  if (harness.name.size() < kNameColumn) line.append(kNameColumn - harness.name.size(), ' ');
  return line + " " + std::string(harness_status(harness));
}

}  // namespace

std::expected<void, std::string> run_doctor(const std::filesystem::path& library) {
  std::cout << "Bibliothèque : " << harness::path_text(library) << "\n";
  const mcp::AccessResult access = mcp::check_library_access(library);
  std::cout << rights_line(access) << "\n";

  auto store = store::Store::open_in_memory();
  if (!store) return std::unexpected(store.error().message());
  auto opened =
      engine::Engine::open_read_only(std::move(*store), std::make_unique<backends::LocalFolder>(library));
  if (!opened) return std::unexpected(opened.error().message());
  std::cout << reading_line(opened->report) << "\n";
  print_library_files(opened->report);
  std::cout << writer_line(library) << "\n";

  std::cout << "Harnais :\n";
  const auto known = harness::harnesses();
  if (!known) return std::unexpected(known.error());
  for (const harness::Harness& harness : *known) std::cout << harness_line(harness) << "\n";

  if (!access) std::cout << "\n" << kWillRefuse << "\n";
  return {};
}

}  // namespace elvarin::app
