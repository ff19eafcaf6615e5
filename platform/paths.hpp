// Paths as the system resolves them: what names one file or folder however it is typed.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace elvarin::platform {

// The absolute path with every symbolic link, "." and ".." resolved; fails with the system's error when
// the path or a folder on the way does not exist.
std::expected<std::filesystem::path, std::error_code> canonical_path(const std::filesystem::path& path);

// How this machine tells one library folder from another: its canonical path, or the path as given
// when it has none. The writer slots' key, the projection cache and a registration's check all
// compare libraries by it.
std::filesystem::path library_identity(const std::filesystem::path& folder);

}  // namespace elvarin::platform
