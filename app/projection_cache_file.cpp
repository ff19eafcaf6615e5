#include "app/projection_cache_file.hpp"

#include <chrono>
#include <system_error>

#include "mcp/writer_slots.hpp"
#include "platform/cache_folder.hpp"
#include "platform/environment.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"

namespace elvarin::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProgram = "elvarin-mcp";

// The program's name with its executable's size and modification time: any new build, of any
// version, names itself differently, and so never reads a cache that another build resolved.
std::optional<std::string> build_identity() {
  auto executable = platform::executable_path();
  if (!executable) return std::nullopt;
  std::error_code error;
  const auto size = fs::file_size(*executable, error);
  if (error) return std::nullopt;
  const auto modified = fs::last_write_time(*executable, error);
  if (error) return std::nullopt;
  return std::string(kProgram) + " " + std::to_string(size) + " " +
         std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count());
}

}  // namespace

CachePlace cache_place() {
  if (platform::variable(kNoCacheVariable)) return CachePlace::TurnedOff;
  if (!platform::cache_folder() || !build_identity()) return CachePlace::NoFolder;
  return CachePlace::Found;
}

std::optional<engine::ProjectionCache> projection_cache_for(const fs::path& library) {
  if (platform::variable(kNoCacheVariable)) return std::nullopt;
  auto folder = platform::cache_folder();
  auto build = build_identity();
  if (!folder || !build) return std::nullopt;
  return engine::ProjectionCache{*folder / ("projection-" + mcp::library_key(library) + ".cache"), std::move(*build),
                                 platform::library_identity(library).string()};
}

BackgroundCacheWrite::BackgroundCacheWrite(engine::Engine& engine) {
  auto write = engine.take_cache_write();
  if (!write) return;
  thread_ = std::thread([pending = std::move(*write)]() mutable {
    {
      const engine::CacheWrite file = std::move(pending);
      (void)file.write();
    }
    // The copy of the projection was as large as the projection itself.
    platform::give_back_free_memory();
  });
}

BackgroundCacheWrite::~BackgroundCacheWrite() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace elvarin::app
