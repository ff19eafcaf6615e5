// How a harness configuration says to start a server: the command and its arguments, read back from
// whichever file format the harness uses, so that `doctor` can check what a harness would really run.
#pragma once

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

}  // namespace elvarin::harness
