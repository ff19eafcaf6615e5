// Where this program keeps files that it can always rebuild, outside any synced folder.
#pragma once

#include <filesystem>
#include <optional>

namespace elvarin::platform {

// HOME/Library/Caches/Elvarin on macOS; elsewhere XDG_CACHE_HOME/elvarin when that is an absolute
// path, else HOME/.cache/elvarin. Nothing without a usable HOME (a relative folder would follow the
// process's working directory). The folder may not exist yet.
std::optional<std::filesystem::path> cache_folder();

}  // namespace elvarin::platform
