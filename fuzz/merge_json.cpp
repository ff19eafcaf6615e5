// Harness configuration files belong to other programs: whatever they hold, merging our entry either
// refuses or yields a file that holds our entry and merges to itself again.
#include <cstdint>
#include <string_view>

#include "fuzz/invariant.hpp"
#include "harness/codex_config.hpp"
#include "harness/json_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace elvarin::harness;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)codex_has_entry(text);
  const ServerLaunch launch{"/usr/local/bin/elvarin-mcp", "/Users/lea/Elvarin"};
  if (const auto appended = codex_with_entry(text, launch)) {
    const auto entry = codex_entry(*appended, launch);
    elvarin::fuzz::require(entry && *entry == CodexEntry::Ours, "an appended Codex table reads back as ours");
  }
  (void)json_has_entry(text, kMcpServersKey);
  const auto merged = merge_json(text, JsonShape{}, launch);
  if (!merged) return 0;
  elvarin::fuzz::require(json_has_entry(merged->text, kMcpServersKey), "a merged configuration holds our entry");
  const auto again = merge_json(merged->text, JsonShape{}, launch);
  elvarin::fuzz::require(again && again->changed.empty() && again->text == merged->text, "merging again changes nothing");
  return 0;
}
