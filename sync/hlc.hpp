// Hybrid logical clock: timestamps that follow the wall clock, never go back on one device, and always
// exceed what the device has seen from others. Concurrent edits are resolved by the greatest timestamp.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace elvarin::sync {

struct Hlc {
  std::uint64_t wall_ms = 0;
  std::uint32_t counter = 0;
  std::string device;

  // Total order: wall_ms, then counter, then device compared byte by byte.
  friend std::strong_ordering operator<=>(const Hlc&, const Hlc&) = default;
  friend bool operator==(const Hlc&, const Hlc&) = default;
};

class HlcClock {
 public:
  explicit HlcClock(std::string device) : device_(std::move(device)) {}

  // Stamps one local event at wall time `now_ms`.
  Hlc tick(std::uint64_t now_ms);
  // Takes a timestamp read from the library into account; the result carries our own device name.
  Hlc observe(const Hlc& remote, std::uint64_t now_ms);

  const std::string& device() const { return device_; }
  std::uint64_t wall_ms() const { return wall_ms_; }
  std::uint32_t counter() const { return counter_; }

 private:
  std::string device_;
  std::uint64_t wall_ms_ = 0;
  std::uint32_t counter_ = 0;
};

}  // namespace elvarin::sync
