// Processes: a child program found on the executable search path, run without a shell, with what it
// printed collected; this process's own peak memory; its end without waiting for its threads; and
// whether another process exists.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace elvarin::platform {

struct ChildOutput {
  std::optional<int> exit_code;  // nothing when a signal ended the program
  std::string out;               // standard output, raw bytes
  std::string err;               // standard error, raw bytes

  bool succeeded() const { return exit_code == 0; }
};

// Starts argv[0] (looked up on PATH) with the given arguments, standard input from /dev/null, waits for
// it and returns its exit status and both outputs. The error is why it could not be started.
std::expected<ChildOutput, std::error_code> run_captured(const std::vector<std::string>& argv);

// The largest resident set this process has had so far, in KiB (the system reports KiB on Linux and
// bytes on macOS).
long peak_resident_kib();

// Whether a process with this id exists (one of another user counts).
bool process_exists(long pid);

}  // namespace elvarin::platform
