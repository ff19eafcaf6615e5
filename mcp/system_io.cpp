/*
 * Reads environment variables and whole files through the C library and POSIX calls. Each failure
 * becomes an empty optional, so a caller cannot tell a missing file from an unreadable one.
 */
#include "mcp/system_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/unique_fd.hpp"

namespace elvarin::mcp {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    // Zero means end of file, so an empty file gives an empty string, not nullopt.
    if (count == 0) return bytes;
    if (count < 0) {
      // A signal arrived before any byte was read, so retrying loses nothing.
      if (errno == EINTR) continue;
      return std::nullopt;  // a folder (EISDIR) or an input error
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace elvarin::mcp
