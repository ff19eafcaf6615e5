#include "sync/hlc.hpp"

#include <algorithm>
#include <limits>

namespace elvarin::sync {
namespace {

constexpr std::uint32_t kCounterMax = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kWallMax = std::numeric_limits<std::uint64_t>::max();

struct Stamp {
  std::uint64_t wall_ms;
  std::uint32_t counter;
};

// The smallest stamp after (wall_ms, counter). The counter never wraps, which would order the new stamp
// before the old one: past its maximum the clock moves on to the next millisecond. At the very last
// representable stamp there is nothing greater, so it stays there.
Stamp successor(std::uint64_t wall_ms, std::uint32_t counter) {
  if (counter < kCounterMax) return {wall_ms, counter + 1};
  if (wall_ms < kWallMax) return {wall_ms + 1, 0};
  return {wall_ms, counter};
}

}  // namespace

Hlc HlcClock::tick(std::uint64_t now_ms) {
  const Stamp next = now_ms > wall_ms_ ? Stamp{now_ms, 0} : successor(wall_ms_, counter_);
  wall_ms_ = next.wall_ms;
  counter_ = next.counter;
  return {wall_ms_, counter_, device_};
}

Hlc HlcClock::observe(const Hlc& remote, std::uint64_t now_ms) {
  const std::uint64_t latest = std::max({wall_ms_, remote.wall_ms, now_ms});
  Stamp next{latest, 0};
  if (latest == wall_ms_ && latest == remote.wall_ms) {
    next = successor(latest, std::max(counter_, remote.counter));
  } else if (latest == wall_ms_) {
    next = successor(wall_ms_, counter_);
  } else if (latest == remote.wall_ms) {
    next = successor(remote.wall_ms, remote.counter);
  }
  wall_ms_ = next.wall_ms;
  counter_ = next.counter;
  return {wall_ms_, counter_, device_};
}

}  // namespace elvarin::sync
