// Which files of the snapshots folder are snapshots.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace elvarin::engine {

// At least 9 bytes, ending in ".json.zst".
bool is_snapshot(std::string_view name);
std::vector<std::string> snapshot_names(const std::vector<std::string>& listing);

}  // namespace elvarin::engine
