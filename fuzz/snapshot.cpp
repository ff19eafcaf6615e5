// Snapshot files that are cut, damaged or hostile must decode or fail with an error, never crash.
#include <cstdint>
#include <string_view>

#include "sync/library.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto snapshot = elvarin::sync::Snapshot::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)snapshot;
  return 0;
}
