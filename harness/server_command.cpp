#include "harness/server_command.hpp"

#include <string_view>

namespace elvarin::harness {
namespace {

constexpr std::string_view kLibraryFlag = "--library";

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

}  // namespace elvarin::harness
