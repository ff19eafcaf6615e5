#include "platform/platform.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#include <stdlib.h>
#else
#include <sys/random.h>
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

std::error_code sync_directory(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code error = full_fsync(fd);
  ::close(fd);
  // Some file systems cannot sync a folder (EINVAL): their entries are as durable as they get.
  if (error == std::errc::invalid_argument) error.clear();
  return error;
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

void random_bytes(void* buffer, std::size_t size) {
#if defined(__APPLE__)
  ::arc4random_buf(buffer, size);
#else
  auto* cursor = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    // Large requests may be served in parts, and a signal may interrupt the wait for entropy at boot.
    ssize_t got = ::getrandom(cursor, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    cursor += got;
    size -= static_cast<std::size_t>(got);
  }
#endif
}

}  // namespace elvarin::platform
