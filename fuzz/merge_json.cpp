// Harness configuration files belong to other programs: whatever they hold, merging our entry either
// refuses or yields a file that holds our entry and merges to itself again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mcp/setup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace elvarin::mcp;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)codex_has_entry(text);
  (void)json_has_entry(text);
  const auto entry = server_entry("/usr/local/bin/elvarin-mcp", "/Users/lea/Elvarin");
  auto merged = merge_json(text, entry);
  if (!merged) return 0;
  if (!json_has_entry(*merged)) std::abort();
  auto again = merge_json(*merged, entry);
  if (!again || *again != *merged) std::abort();
  return 0;
}
