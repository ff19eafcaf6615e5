#include "platform/cache_folder.hpp"

#include "platform/environment.hpp"

namespace elvarin::platform {

std::optional<std::filesystem::path> cache_folder() {
  auto home = home_folder();
#if defined(__APPLE__)
  if (!home || !home->is_absolute()) return std::nullopt;
  return *home / "Library" / "Caches" / "Elvarin";
#else
  // The XDG base directory rules: a relative XDG_CACHE_HOME is invalid and ignored.
  if (auto xdg = variable("XDG_CACHE_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    return std::filesystem::path(*xdg) / "elvarin";
  }
  if (!home || !home->is_absolute()) return std::nullopt;
  return *home / ".cache" / "elvarin";
#endif
}

}  // namespace elvarin::platform
