#include "app/projection_cache_file.hpp"

#include "engine/build_identity.hpp"
#include "harness/path_text.hpp"
#include "model/text.hpp"
#include "mcp/writer_slots.hpp"
#include "platform/cache_folder.hpp"
#include "platform/environment.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"
#include "sync/library.hpp"

namespace elvarin::app {
namespace {

namespace fs = std::filesystem;

bool turned_off() { return platform::variable(kNoCacheVariable).has_value(); }

}  // namespace

CachePlace cache_place() {
  if (turned_off()) return CachePlace::TurnedOff;
  if (!platform::cache_folder()) return CachePlace::NoFolder;
  return CachePlace::Found;
}

std::string cache_file_name(const fs::path& library) { return "projection-" + mcp::library_key(library) + ".cache"; }

std::string shared_projection_name(const fs::path& library) {
  constexpr std::size_t kBuildDigits = 16;
  return "projection-" + mcp::library_key(library) + "-" + sync::sha256_hex(engine::build_identity()).substr(0, kBuildDigits) +
         ".db";
}

std::optional<engine::ProjectionCache> projection_cache_for(const fs::path& library) {
  if (turned_off()) return std::nullopt;
  auto folder = platform::cache_folder();
  if (!folder) return std::nullopt;
  return engine::ProjectionCache{.folder = std::move(*folder),
                                 .name = cache_file_name(library),
                                 .build = engine::build_identity(),
                                 .library = platform::library_identity(library).string(),
                                 .database = shared_projection_name(library)};
}

std::optional<std::string> shared_projection_line(const engine::Engine& engine) {
  const auto& fallback = engine.shared_fallback();
  if (!fallback) return std::nullopt;
  const std::string own_copy = " : ce serveur garde sa propre copie de la projection";
  switch (fallback->reason) {
    case engine::SharedFallback::Reason::NotLocal:
      return "projection partagée impossible, le dossier de cache " + harness::path_text(fallback->detail) +
             " n'est pas sur un disque local" + own_copy;
    case engine::SharedFallback::Reason::Refused:
      return "projection partagée refusée, " + harness::path_text(fallback->detail) +
             " n'est pas un fichier ou un dossier à vous seul" + own_copy + " (supprimez-le, il sera recréé)";
    case engine::SharedFallback::Reason::Failed: break;
  }
  return "projection partagée inutilisable (" + model::printable_name(fallback->detail) + ")" + own_copy;
}

BackgroundCacheWrite::BackgroundCacheWrite(engine::Engine& engine) {
  auto write = engine.take_cache_write();
  std::optional<fs::path> folder = turned_off() ? std::nullopt : platform::cache_folder();
  if (!write && !folder) return;
  // What a shared projection makes useless: this library's cache file, its databases of other builds.
  std::optional<engine::ProjectionCache> shared = engine.shares_projection() ? engine.cache() : std::nullopt;
  thread_ = std::thread([this, pending = std::move(write), folder = std::move(folder), shared = std::move(shared)]() mutable {
    if (folder) engine::remove_abandoned_temporaries(*folder);
    if (shared) engine::remove_superseded_caches(*shared);
    if (!pending) return;
    {
      const engine::CacheWrite file = std::move(*pending);
      pending.reset();
      (void)file.write(&abandon_);
    }
    // The copy of the projection was as large as the projection itself.
    platform::give_back_free_memory();
  });
}

BackgroundCacheWrite::~BackgroundCacheWrite() {
  abandon_.store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace elvarin::app
