// The engine's source of wall-clock time, replaceable so tests can drive it.
#pragma once

#include <cstdint>

namespace elvarin::engine {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch; 0 for a time before it.
  virtual std::uint64_t now_ms() = 0;
};

class SystemClock final : public Clock {
 public:
  std::uint64_t now_ms() override;
};

}  // namespace elvarin::engine
