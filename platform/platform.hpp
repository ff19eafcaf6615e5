// The few places where macOS and Linux differ, kept behind one small interface.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <system_error>

namespace elvarin::platform {

// Flushes a file's data to stable storage: F_FULLFSYNC on macOS (a plain fsync there only reaches the
// drive's cache), fsync elsewhere.
std::error_code full_fsync(int fd);

// Puts a folder's entries (a file just created or renamed into it) on stable storage.
std::error_code sync_directory(const std::filesystem::path& folder);

// The path of the running executable, as the operating system reports it.
std::expected<std::filesystem::path, std::error_code> executable_path();

// Fills `buffer` with `size` bytes from the operating system's secure random source (getrandom on
// Linux, arc4random_buf on macOS). Aborts if the source is unavailable: nothing sound can go on then.
void random_bytes(void* buffer, std::size_t size);

}  // namespace elvarin::platform
