// The command line: the options and subcommands, the library checks every mode shares, the dispatch
// to serve, `setup` and `doctor`, and the one way a mode's failure ends the process.
#pragma once

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>

#include "app/setup_flow.hpp"

namespace elvarin::app {

struct ServeCommand {};
struct DoctorCommand {
  bool forget_cache = false;
};
using Command = std::variant<ServeCommand, SetupOptions, DoctorCommand>;

struct Cli {
  // From --library, else from ELVARIN_LIBRARY; an empty value counts as none.
  std::optional<std::filesystem::path> library;
  Command command;
  std::string invoked_as;  // argv[0]
};

// The parser answered by itself: help or version printed (status 0), or the command line rejected
// with its message and usage printed (status 2).
struct ParserExit {
  int status = 0;
};

// Parses the arguments with ELVARIN_LIBRARY as the fallback for --library. Help and version go to
// `out`, parse errors to `err`.
std::expected<Cli, ParserExit> parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                                  std::ostream& err);

// Checks the library folder, then runs the mode; the error is the one line to print after
// "elvarin-mcp : ".
std::expected<void, std::string> run(const Cli& cli);

// The whole program: parse, run, report the failure; returns the process's exit status.
int run_program(int argc, const char* const* argv);

}  // namespace elvarin::app
