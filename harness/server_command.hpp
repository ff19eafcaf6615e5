// The server's own command line, defined once: how a harness registration starts it, how the program
// names itself in a command to paste, and how a registration read back from a harness's file is
// checked against this library.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elvarin::harness {

// The name every harness knows the server by.
inline constexpr std::string_view kServerName = "elvarin";
inline constexpr std::string_view kLibraryOption = "--library";
inline constexpr std::string_view kLibraryVariable = "ELVARIN_LIBRARY";

// What a registration starts: this program, serving this library.
struct ServerLaunch {
  std::filesystem::path program;
  std::filesystem::path library;
};

// {"--library", <library>}, as configuration files hold them (invalid UTF-8 replaced).
std::vector<std::string> launch_args(const ServerLaunch& launch);
// "<program> --library <library>", each quoted for a shell when it needs it.
std::string launch_line(const ServerLaunch& launch);

// The path to register for the running program: the one it was invoked by (a name without a slash
// looked up on PATH, a relative path made absolute) when that leads to the running executable, so that
// a link such as Homebrew's bin/ survives upgrades; otherwise the executable's canonical path.
std::filesystem::path invoked_program(std::string_view invoked, const std::filesystem::path& executable);
// How a command to paste names this program: the bare name when PATH finds this very program by it,
// otherwise its full path, quoted when it needs it.
std::string program_word(std::string_view invoked, const std::filesystem::path& executable);

struct ServerCommand {
  std::string command;
  std::vector<std::string> args;
  // The entry's environment value for ELVARIN_LIBRARY, which stands in for a missing --library.
  std::optional<std::string> library_variable;
};

// The folder after "--library" (or in "--library=<folder>"), else the entry's ELVARIN_LIBRARY; nothing
// when the entry names no library at all.
std::optional<std::string> registered_library(const ServerCommand& server);

// Why a registered entry would not serve `library`, checked in this order.
enum class ServerFault {
  None,
  ProgramMissing,  // the command names no file (a bare name is looked up on PATH)
  NotExecutable,   // the file is not a program this user may run
  NoLibrary,       // neither --library nor ELVARIN_LIBRARY
  OtherLibrary,    // the library named is not `library` (canonical paths compared)
};

ServerFault check_server(const ServerCommand& server, const std::filesystem::path& library);

// The folder of one release, which the next upgrade removes: a component that is a version number
// ("1.0.0", "1.0.0_1") or ends with one after a dash ("elvarin-mcp-1.0.0", as in a Nix store).
bool is_versioned_path(const std::filesystem::path& program);

}  // namespace elvarin::harness
