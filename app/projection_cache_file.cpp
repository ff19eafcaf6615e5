#include "app/projection_cache_file.hpp"

#include "engine/build_identity.hpp"
#include "mcp/writer_slots.hpp"
#include "platform/cache_folder.hpp"
#include "platform/environment.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"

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

std::optional<engine::ProjectionCache> projection_cache_for(const fs::path& library) {
  if (turned_off()) return std::nullopt;
  auto folder = platform::cache_folder();
  if (!folder) return std::nullopt;
  return engine::ProjectionCache{.folder = std::move(*folder),
                                 .name = cache_file_name(library),
                                 .build = engine::build_identity(),
                                 .library = platform::library_identity(library).string()};
}

BackgroundCacheWrite::BackgroundCacheWrite(engine::Engine& engine) {
  auto write = engine.take_cache_write();
  std::optional<fs::path> folder = turned_off() ? std::nullopt : platform::cache_folder();
  if (!write && !folder) return;
  thread_ = std::thread([this, pending = std::move(write), folder = std::move(folder)]() mutable {
    if (folder) engine::remove_abandoned_temporaries(*folder);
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
