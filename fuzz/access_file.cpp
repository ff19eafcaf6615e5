// The access file decides whether agents may read or write: any content must give a decision.
#include <cstdint>
#include <string_view>

#include "mcp/access.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decision = elvarin::mcp::resolve_mcp_access(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)decision;
  return 0;
}
