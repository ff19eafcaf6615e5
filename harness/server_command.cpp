#include "harness/server_command.hpp"

#include <algorithm>
#include <system_error>

#include "harness/path_text.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace elvarin::harness {
namespace {

namespace fs = std::filesystem;

// A command without a slash is found on PATH, as the harness's own process would find it.
std::optional<fs::path> on_path(std::string_view command) {
  const std::string path = platform::variable("PATH").value_or("");
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const fs::path candidate = fs::path(path.substr(start, end - start)) / command;
    std::error_code error;
    if (end > start && fs::exists(candidate, error)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

fs::path program_of(const std::string& command) {
  if (command.find('/') != std::string::npos) return command;
  return on_path(command).value_or(fs::path(command));
}

bool is_version(std::string_view text) {
  const std::string_view number = text.substr(0, text.find('_'));
  const bool digits_and_dots = !number.empty() && std::all_of(number.begin(), number.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.';
  });
  return digits_and_dots && number.front() != '.' && number.find('.') != std::string_view::npos;
}

bool is_versioned_component(std::string_view component) {
  if (is_version(component)) return true;
  const std::size_t dash = component.rfind('-');
  return dash != std::string_view::npos && is_version(component.substr(dash + 1));
}

bool leads_to(const fs::path& candidate, const fs::path& executable) {
  std::error_code error;
  return fs::equivalent(candidate, executable, error) && !error;
}

std::optional<fs::path> invoked_path(std::string_view invoked) {
  if (invoked.empty()) return std::nullopt;
  if (invoked.find('/') == std::string_view::npos) return on_path(invoked);
  std::error_code error;
  const fs::path absolute = fs::absolute(fs::path(invoked), error);
  if (error) return std::nullopt;
  return absolute.lexically_normal();
}

}  // namespace

std::vector<std::string> launch_args(const ServerLaunch& launch) {
  return {std::string(kLibraryOption), path_text(launch.library)};
}

std::string launch_line(const ServerLaunch& launch) {
  return command_line({launch.program.native(), std::string(kLibraryOption), launch.library.native()});
}

fs::path invoked_program(std::string_view invoked, const fs::path& executable) {
  const fs::path running = platform::canonical_path(executable).value_or(executable);
  const auto candidate = invoked_path(invoked);
  if (candidate && leads_to(*candidate, running)) return *candidate;
  return running;
}

std::string program_word(std::string_view invoked, const fs::path& executable) {
  const bool bare = !invoked.empty() && invoked.find('/') == std::string_view::npos;
  if (bare) {
    if (const auto found = on_path(invoked); found && leads_to(*found, executable)) return std::string(invoked);
  }
  return shell_quote(path_text(invoked_program(invoked, executable)));
}

std::optional<std::string> registered_library(const ServerCommand& server) {
  for (std::size_t i = 0; i < server.args.size(); ++i) {
    const std::string_view arg = server.args[i];
    if (arg == kLibraryOption && i + 1 < server.args.size()) return server.args[i + 1];
    if (arg.starts_with(kLibraryOption) && arg.size() > kLibraryOption.size() && arg[kLibraryOption.size()] == '=') {
      return std::string(arg.substr(kLibraryOption.size() + 1));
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

bool is_versioned_path(const fs::path& program) {
  return std::any_of(program.begin(), program.end(),
                     [](const fs::path& component) { return is_versioned_component(component.native()); });
}

}  // namespace elvarin::harness
