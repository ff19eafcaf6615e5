#include "app/report_lines.hpp"

#include "model/text.hpp"

namespace elvarin::app {

std::vector<std::string> problem_lines(const std::vector<engine::Problem>& problems) {
  std::vector<std::string> lines;
  std::size_t files = 0;
  for (std::size_t first = 0; first < problems.size();) {
    std::size_t next = first + 1;
    while (next < problems.size() && problems[next].file == problems[first].file) ++next;
    if (++files <= kShownProblemFiles) {
      std::string line = engine::problem_text(problems[first]);
      if (next - first > 1) line += " (et " + std::to_string(next - first - 1) + " autre(s) dans ce fichier)";
      lines.push_back(std::move(line));
    }
    first = next;
  }
  if (files > kShownProblemFiles) lines.push_back("… et " + std::to_string(files - kShownProblemFiles) + " autres");
  return lines;
}

std::vector<std::string> pending_names(const std::vector<std::string>& pending) {
  std::vector<std::string> names;
  names.reserve(pending.size());
  for (const auto& path : pending) names.push_back(model::printable_name(path));
  return names;
}

}  // namespace elvarin::app
