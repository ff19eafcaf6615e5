// The French lines that tell the person at the terminal what a catch-up could not use: one line per
// damaged file, a bounded number of them, file names with control characters quoted.
#pragma once

#include <string>
#include <vector>

#include "engine/report.hpp"

namespace elvarin::app {

// A damaged file is named once, with its first problem and how many more it has; after
// kShownProblemFiles files, one last line "… et N autres" counts the files left out.
inline constexpr std::size_t kShownProblemFiles = 10;
std::vector<std::string> problem_lines(const std::vector<engine::Problem>& problems);

// The pending paths as messages show them (control characters quoted).
std::vector<std::string> pending_names(const std::vector<std::string>& pending);

}  // namespace elvarin::app
