#include "engine/maintenance.hpp"

namespace elvarin::engine {

namespace {
constexpr std::string_view kSnapshotSuffix = ".json.zst";
}

bool is_snapshot(std::string_view name) { return name.ends_with(kSnapshotSuffix); }

std::vector<std::string> snapshot_names(const std::vector<std::string>& listing) {
  std::vector<std::string> names;
  for (const auto& name : listing) {
    if (is_snapshot(name)) names.push_back(name);
  }
  return names;
}

}  // namespace elvarin::engine
