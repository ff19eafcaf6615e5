// Reading and writing open file descriptors (standard input, output and error among them), retrying
// what a signal interrupts.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <system_error>

namespace elvarin::platform {

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// Reads at most `size` bytes into `buffer`: how many were read, 0 at the end of input.
std::expected<std::size_t, std::error_code> read_some(int fd, char* buffer, std::size_t size);

// Writes every byte, retrying short and interrupted writes.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// True when `fd` is a terminal.
bool is_terminal(int fd);

// From now on, a write to a pipe or socket whose reader has gone fails with broken_pipe instead of
// ending the process with SIGPIPE.
void ignore_broken_pipe_signal();

}  // namespace elvarin::platform
