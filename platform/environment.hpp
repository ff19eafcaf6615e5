// What this process learns from the system it runs on: environment variables, the home folder, its
// own executable and process id.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace elvarin::platform {

// The variable's value; nothing when it is unset or empty.
std::optional<std::string> variable(const char* name);

// HOME; nothing when it is unset or empty, because paths built on an empty one would be relative to
// whatever folder the process happens to run in.
std::optional<std::filesystem::path> home_folder();

// Where desktop applications keep their per-user settings under `home`: "Library/Application Support"
// on macOS; elsewhere `config_home` (XDG_CONFIG_HOME) when given, else ".config".
std::filesystem::path application_settings_folder(const std::filesystem::path& home,
                                                  const std::optional<std::string>& config_home = std::nullopt);

// The path of the running executable, as the operating system reports it.
std::expected<std::filesystem::path, std::error_code> executable_path();

// This process's id, which names files only this process writes.
long process_id();

}  // namespace elvarin::platform
