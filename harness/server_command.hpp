// How a harness configuration says to start a server: the command and its arguments, read back from
// whichever file format the harness uses, so that `doctor` can check what a harness would really run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace elvarin::harness {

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

}  // namespace elvarin::harness
