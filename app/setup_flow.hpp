// `elvarin-mcp setup`: registers the server in every installed agent harness.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/access.hpp"

namespace elvarin::app {

struct SetupOptions {
  bool yes = false;
  bool dry_run = false;
  std::optional<std::filesystem::path> binary;
};

// Prints the dialogue and report on standard output; the error is the one line the entry point prints.
// Asks before each harness on a terminal; without one it needs `yes` or `dry_run`. A harness that
// fails is reported and does not fail the whole run.
// `invoked` is how the program was started (argv[0]): the path registered when it leads to this program.
std::expected<void, std::string> run_setup(const std::filesystem::path& library, const SetupOptions& options,
                                           std::string_view invoked);

// "Droits : OK, lecture seule." and the like, or "Droits : <reason>." when access is denied; setup and
// doctor print it alike.
std::string rights_line(const mcp::AccessResult& access);

}  // namespace elvarin::app
