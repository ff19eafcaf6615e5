// Lines for the person at the terminal (or watching a harness's log): standard error, French, each
// one prefixed with the program's name.
#pragma once

#include <iostream>
#include <string_view>

namespace elvarin::app {

inline constexpr std::string_view kProgramName = "elvarin-mcp";

// Writes "elvarin-mcp : <text>" and a newline to standard error.
inline void tell(std::string_view text) { std::cerr << kProgramName << " : " << text << '\n'; }

}  // namespace elvarin::app
