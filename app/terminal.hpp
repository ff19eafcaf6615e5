// Lines for the person at the terminal (or watching a harness's log): standard error, French, each
// one prefixed with the program's name; and the exit statuses that go with them.
#pragma once

#include <string>
#include <string_view>

#include "platform/descriptors.hpp"

namespace elvarin::app {

inline constexpr std::string_view kProgramName = "elvarin-mcp";

// Exit statuses: success, a mode that failed (one line told), a command line not understood.
inline constexpr int kSuccessStatus = 0;
inline constexpr int kFailureStatus = 1;
inline constexpr int kRejectedStatus = 2;

// Writes "elvarin-mcp : <text>" and a newline to standard error in one write, so that lines of
// processes sharing a harness's log never interleave. A failed write has nowhere to be reported.
inline void tell(std::string_view text) {
  std::string line;
  line.reserve(kProgramName.size() + 3 + text.size() + 1);
  line.append(kProgramName).append(" : ").append(text).push_back('\n');
  (void)platform::write_all(platform::kStandardError, line);
}

}  // namespace elvarin::app
