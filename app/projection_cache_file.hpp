// The projection cache this machine keeps for a library (outside the library folder, one file per
// library, named like its writer slots), and the switch with which the user turns it off.
#pragma once

#include <filesystem>
#include <optional>
#include <cstdint>
#include <string_view>
#include <thread>

#include "engine/engine.hpp"

namespace elvarin::app {

// Set to anything but the empty text, no cache is read or written: nothing of the library is then
// kept outside its folder.
inline constexpr const char* kNoCacheVariable = "ELVARIN_MCP_NO_CACHE";

enum class CachePlace : std::uint8_t { TurnedOff, NoFolder, Found };

// Whether this process may have a cache at all: TurnedOff by the variable, NoFolder without a usable
// HOME (or without the executable's identity, which names the build that writes the cache).
CachePlace cache_place();

// <cache folder>/projection-<library key>.cache, for this build of the program; nothing unless
// cache_place() is Found.
std::optional<engine::ProjectionCache> projection_cache_for(const std::filesystem::path& library);

// Writes the cache that the engine's opening offers on a thread of its own, so that no request waits
// for the disk; the thread is joined when this is dropped. A failure only means that the next start
// replays again.
class BackgroundCacheWrite {
 public:
  explicit BackgroundCacheWrite(engine::Engine& engine);
  ~BackgroundCacheWrite();
  BackgroundCacheWrite(const BackgroundCacheWrite&) = delete;
  BackgroundCacheWrite& operator=(const BackgroundCacheWrite&) = delete;

 private:
  std::thread thread_;
};

}  // namespace elvarin::app
