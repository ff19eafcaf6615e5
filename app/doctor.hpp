// `elvarin-mcp doctor`: explains, in French, what would stop an agent from using the library.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace elvarin::app {

// `invoked` is how the program was started (argv[0]), which the commands it suggests reuse. With
// `forget_cache`, it also removes the caches of libraries that are no longer at their path.
std::expected<void, std::string> run_doctor(const std::filesystem::path& library, std::string_view invoked,
                                            bool forget_cache = false);

}  // namespace elvarin::app
