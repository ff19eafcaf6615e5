// Lines for the person at the terminal (or watching a harness's log): standard error, French, each
// one prefixed with the program's name.
#pragma once

#include <string>
#include <string_view>

#include "platform/descriptors.hpp"

namespace elvarin::app {

inline constexpr std::string_view kProgramName = "elvarin-mcp";

// Writes "elvarin-mcp : <text>" and a newline to standard error in one write, so that lines of
// processes sharing a harness's log never interleave. A failed write has nowhere to be reported.
inline void tell(std::string_view text) {
  std::string line;
  line.reserve(kProgramName.size() + 3 + text.size() + 1);
  line.append(kProgramName).append(" : ").append(text).push_back('\n');
  (void)platform::write_all(platform::kStandardError, line);
}

}  // namespace elvarin::app
