// What `doctor` says of this machine's projection caches: whether the next start of this library
// would use its cache, or why its folder or file cannot be used; and the caches of libraries that are
// no longer where they were, which `doctor --forget-cache` removes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.hpp"

namespace elvarin::app {

// A folder with none of the library's folders and no access file is not the one chosen in the app.
bool holds_a_library(const std::filesystem::path& folder);

// The "Cache local : …" line for the doctor's own opening of `library`.
std::string cache_line(const std::filesystem::path& library, const engine::Engine& engine);

// One line per cache of a library no longer at its path (or of a cache that names none), removed
// first when `forget`; `program` is how the command it suggests names this program.
std::vector<std::string> forgotten_cache_lines(const std::filesystem::path& library, bool forget,
                                               const std::string& program);

}  // namespace elvarin::app
