#include "app/doctor_cache.hpp"

#include <string_view>
#include <system_error>

#include "app/projection_cache_file.hpp"
#include "harness/path_text.hpp"
#include "platform/cache_folder.hpp"
#include "sync/library_layout.hpp"

namespace elvarin::app {
namespace {

namespace fs = std::filesystem;
using platform::NotPrivate;

constexpr std::string_view kPrefix = "Cache local : ";
constexpr std::uint64_t kMebibyte = 1024 * 1024;

std::string folder_text(const engine::ProjectionCache& cache) { return harness::path_text(cache.folder); }

// Why the folder is not the user's own, and what to do about it.
std::string folder_refused(const engine::ProjectionCache& cache, const platform::PrivateRefusal& why) {
  const std::string folder = folder_text(cache);
  const std::string start = std::string(kPrefix) + "dossier " + folder + " inutilisable (";
  const std::string end = ") : aucun cache n'y est lu ni écrit, chaque démarrage relit tout. ";
  switch (why.reason) {
    case NotPrivate::Link: return start + "c'est un lien symbolique" + end + "Supprimez le lien, le dossier sera recréé.";
    case NotPrivate::WrongKind: return start + "ce n'est pas un dossier" + end + "Supprimez ce fichier, le dossier sera recréé.";
    case NotPrivate::OtherOwner:
      return start + "il appartient à un autre utilisateur" + end + "Supprimez-le, il sera recréé à votre nom.";
    case NotPrivate::OthersMayWrite:
      return start + "d'autres utilisateurs peuvent y écrire" + end + "Lancez chmod 700 " + folder + ".";
    case NotPrivate::Missing:
    case NotPrivate::Unopenable: break;
  }
  return start + why.error.message() + end + "Vérifiez ce dossier.";
}

std::string file_refused(const engine::ProjectionCache& cache, const engine::CacheRefusal& refusal) {
  const platform::PrivateRefusal& why = refusal.why;
  std::string reason;
  switch (why.reason) {
    case NotPrivate::Link: reason = "c'est un lien symbolique"; break;
    case NotPrivate::WrongKind: reason = "ce n'est pas un fichier ordinaire"; break;
    case NotPrivate::OtherOwner: reason = "il appartient à un autre utilisateur"; break;
    case NotPrivate::OthersMayWrite: reason = "d'autres utilisateurs peuvent le modifier"; break;
    case NotPrivate::Missing:
    case NotPrivate::Unopenable: reason = why.error.message(); break;
  }
  return std::string(kPrefix) + "fichier " + harness::path_text(cache.folder / refusal.name) + " refusé (" + reason +
         ") : il n'est ni lu ni remplacé, chaque démarrage relit tout. Supprimez-le.";
}

std::string size_text(std::uint64_t bytes) {
  return bytes < kMebibyte ? std::to_string((bytes + 1023) / 1024) + " Kio" : std::to_string(bytes / kMebibyte) + " Mio";
}

}  // namespace

bool holds_a_library(const fs::path& folder) {
  std::error_code error;
  for (std::string_view name : {sync::kLogFolder, sync::kDevicesFolder, sync::kSnapshotsFolder, sync::kAccessFile}) {
    if (fs::exists(folder / name, error)) return true;
  }
  return false;
}

std::string cache_line(const fs::path& library, const engine::Engine& engine) {
  const CachePlace place = cache_place();
  if (place == CachePlace::TurnedOff) return std::string(kPrefix) + "désactivé (" + kNoCacheVariable + ").";
  if (place == CachePlace::NoFolder) {
    return std::string(kPrefix) +
           "aucun dossier de cache (HOME absent ou relatif) : chaque démarrage relit tout. Donnez à HOME le chemin "
           "absolu de votre dossier personnel.";
  }
  switch (engine.cache_use()) {
    case engine::CacheUse::Loaded:
      if (engine.shares_projection()) {
        return std::string(kPrefix) + "à jour, partagé par les serveurs de cette bibliothèque ; le prochain démarrage "
                                      "partira de lui.";
      }
      return std::string(kPrefix) + "à jour, le prochain démarrage partira de lui.";
    case engine::CacheUse::Missing:
      return std::string(kPrefix) + "absent, le prochain démarrage relira tout puis l'écrira.";
    case engine::CacheUse::Refused: {
      const auto& refusal = engine.cache_refusal();
      const auto cache = projection_cache_for(library);
      if (!refusal || !cache) break;
      return refusal->file ? file_refused(*cache, *refusal) : folder_refused(*cache, refusal->why);
    }
    case engine::CacheUse::Unusable:
      return std::string(kPrefix) +
             "inutilisable (endommagé ou d'une autre version), le prochain démarrage relira tout et le remplacera.";
    case engine::CacheUse::Damaged: {
      const auto cache = projection_cache_for(library);
      if (!cache) break;
      return std::string(kPrefix) + "endommagé (" + harness::path_text(cache->folder / cache->database) +
             ") : les serveurs ne s'en apercevraient pas. Supprimez ce fichier, le prochain démarrage relira tout et "
             "le recréera.";
    }
    case engine::CacheUse::Outdated:
      return std::string(kPrefix) + "périmé (bibliothèque changée ou fichier endommagé), le prochain démarrage relira tout.";
    case engine::CacheUse::Off: break;
  }
  return std::string(kPrefix) + "désactivé.";
}

std::vector<std::string> forgotten_cache_lines(const fs::path& library, bool forget, const std::string& program) {
  std::vector<std::string> lines;
  if (cache_place() != CachePlace::Found) return lines;
  const auto folder = platform::cache_folder();
  if (!folder) return lines;
  const std::string own = cache_file_name(library);
  const std::string shared = shared_projection_name(library);
  for (const auto& file : engine::cache_files(*folder)) {
    if (file.name == own || file.name == shared || (file.library && holds_a_library(*file.library))) continue;
    const std::string what = (file.library ? "d'une bibliothèque absente (" + harness::path_text(*file.library)
                                           : "illisible (" + file.name) +
                             ", " + size_text(file.bytes) + ")";
    if (!forget) {
      lines.push_back("  Cache " + what + " : `" + program + " doctor --forget-cache` le supprime.");
    } else if (auto removed = engine::remove_cache_file(*folder, file.name); removed) {
      lines.push_back("  Cache " + what + " supprimé.");
    } else {
      lines.push_back("  Cache " + what + " : suppression impossible (" + removed.error() + ").");
    }
  }
  if (forget) engine::remove_abandoned_temporaries(*folder);
  return lines;
}

}  // namespace elvarin::app
