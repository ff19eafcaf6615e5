#include "engine/clock.hpp"

#include <chrono>

namespace elvarin::engine {

std::uint64_t SystemClock::now_ms() {
  auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

}  // namespace elvarin::engine
