// `elvarin-mcp setup`: registers the server in every installed agent harness.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace elvarin::app {

struct SetupOptions {
  bool yes = false;
  bool dry_run = false;
  std::optional<std::filesystem::path> binary;
};

// Prints the dialogue and report on standard output; the error is the one line the entry point prints.
std::expected<void, std::string> run_setup(const std::filesystem::path& library, const SetupOptions& options);

}  // namespace elvarin::app
