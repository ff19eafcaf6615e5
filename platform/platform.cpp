#include "platform/platform.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace elvarin::platform {

std::error_code full_fsync(int fd) {
#if defined(__APPLE__)
  if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
  // Some file systems (network shares) do not support it; fsync is the best they offer.
#endif
  if (::fsync(fd) == 0) return {};
  return {errno, std::generic_category()};
}

std::expected<std::filesystem::path, std::error_code> executable_path() {
#if defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return std::filesystem::path(buffer.data());
#else
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error);
  return path;
#endif
}

}  // namespace elvarin::platform
