// The few things the guards and the setup flow read from the operating system besides the library:
// environment variables and whole files outside the library folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace elvarin::mcp {

// The variable's value; nothing when it is unset or empty. An empty HOME is treated as unset because
// paths built on it would be relative to whatever folder the process happens to run in.
std::optional<std::string> env_value(const char* name);

// The file's bytes; nothing when it is missing or cannot be read (a folder, no permission, I/O error).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace elvarin::mcp
