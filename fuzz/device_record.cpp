// Device records written by other devices: any text reads or is refused; what reads writes back and
// reads again to the same record.
#include <cstdint>
#include <string_view>

#include "fuzz/invariant.hpp"
#include "sync/library.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto info = elvarin::sync::read_device_info(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!info) return 0;
  auto again = elvarin::sync::read_device_info(elvarin::sync::write_device_info(*info));
  elvarin::fuzz::require(again && *again == *info, "a device record reads back as written");
  return 0;
}
