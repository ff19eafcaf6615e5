// The few places where macOS and Linux differ, kept behind one small interface.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace elvarin::platform {

// Flushes a file's data to stable storage: F_FULLFSYNC on macOS (a plain fsync there only reaches the
// drive's cache), fsync elsewhere.
std::error_code full_fsync(int fd);

// The path of the running executable, as the operating system reports it.
std::expected<std::filesystem::path, std::error_code> executable_path();

}  // namespace elvarin::platform
