// The projection cache this machine keeps for a library (outside the library folder, one file per
// library, named like its writer slots), the switch with which the user turns it off, and the work a
// serving process does for it beside the requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "engine/engine.hpp"

namespace elvarin::app {

// Set to anything but the empty text, no cache is read or written: nothing of the library is then
// kept outside its folder.
inline constexpr const char* kNoCacheVariable = "ELVARIN_MCP_NO_CACHE";

enum class CachePlace : std::uint8_t { TurnedOff, NoFolder, Found };

// Whether this process may have a cache at all: TurnedOff by the variable, NoFolder without a usable
// HOME (an absolute one).
CachePlace cache_place();

// "projection-<library key>.cache"
std::string cache_file_name(const std::filesystem::path& library);

// "projection-<library key>-<build>.db": the projection every server of the library shares.
std::string shared_projection_name(const std::filesystem::path& library);

// <cache folder>/projection-<library key>.cache and the shared projection of this build of the
// program; nothing unless cache_place() is Found.
std::optional<engine::ProjectionCache> projection_cache_for(const std::filesystem::path& library);

// Why the engine keeps a projection of its own although it could share one, for the terminal.
std::optional<std::string> shared_projection_line(const engine::Engine& engine);

// On a thread of its own, so that no request waits for the disk: removes the temporary files that
// dead processes left in the cache folder (and, beside a shared projection, the library's cache file
// and idle databases of other builds), then writes the cache that the engine's opening offers.
// Dropped (the client closed standard input) while the write is still under way, it abandons the
// write, which leaves nothing behind, and joins the thread. A failure only means that the next start
// replays again.
class BackgroundCacheWrite {
 public:
  explicit BackgroundCacheWrite(engine::Engine& engine);
  ~BackgroundCacheWrite();
  BackgroundCacheWrite(const BackgroundCacheWrite&) = delete;
  BackgroundCacheWrite& operator=(const BackgroundCacheWrite&) = delete;

 private:
  std::atomic<bool> abandon_{false};
  std::thread thread_;
};

}  // namespace elvarin::app
