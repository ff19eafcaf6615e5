/*
 * Wraps POSIX read and write so that a call interrupted by a signal is retried here, and other
 * failures reach the caller as an error code taken from errno.
 */
#include "platform/descriptors.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace elvarin::platform {

std::expected<std::size_t, std::error_code> read_some(int fd, char* buffer, std::size_t size) {
  while (true) {
    const ssize_t count = ::read(fd, buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    // With 10 bytes given and 4 accepted, the next write sends the last 6; if that one fails, the
    // first 4 stay written.
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

bool is_terminal(int fd) { return ::isatty(fd) != 0; }

void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace elvarin::platform
