#include "harness/server_command.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace elvarin::harness {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLibraryFlag = "--library";

// A command without a slash is found on PATH, as the harness's own process would find it.
fs::path program_of(const std::string& command) {
  if (command.find('/') != std::string::npos) return command;
  const std::string path = platform::variable("PATH").value_or("");
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const fs::path candidate = fs::path(path.substr(start, end - start)) / command;
    std::error_code error;
    if (end > start && fs::exists(candidate, error)) return candidate;
    start = end + 1;
  }
  return command;
}

}  // namespace

std::optional<std::string> registered_library(const ServerCommand& server) {
  for (std::size_t i = 0; i < server.args.size(); ++i) {
    const std::string_view arg = server.args[i];
    if (arg == kLibraryFlag && i + 1 < server.args.size()) return server.args[i + 1];
    if (arg.starts_with(kLibraryFlag) && arg.size() > kLibraryFlag.size() && arg[kLibraryFlag.size()] == '=') {
      return std::string(arg.substr(kLibraryFlag.size() + 1));
    }
  }
  return server.library_variable;
}

ServerFault check_server(const ServerCommand& server, const fs::path& library) {
  const fs::path program = program_of(server.command);
  std::error_code error;
  if (server.command.empty() || !fs::exists(program, error)) return ServerFault::ProgramMissing;
  if (!platform::is_executable_file(program)) return ServerFault::NotExecutable;
  const auto registered = registered_library(server);
  if (!registered) return ServerFault::NoLibrary;
  if (platform::library_identity(*registered) != platform::library_identity(library)) return ServerFault::OtherLibrary;
  return ServerFault::None;
}

}  // namespace elvarin::harness
