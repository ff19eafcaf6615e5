#include "platform/paths.hpp"

namespace elvarin::platform {

std::expected<std::filesystem::path, std::error_code> canonical_path(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error) return std::unexpected(error);
  return canonical;
}

std::filesystem::path library_identity(const std::filesystem::path& folder) {
  return canonical_path(folder).value_or(folder);
}

}  // namespace elvarin::platform
