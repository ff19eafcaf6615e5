/*
 * Checks how a clock turns wall time and remote stamps into its next stamp, and how stamps
 * compare. The table tests bring a fresh clock to a starting state with clock_at, make one tick or
 * observe call, and compare both the returned stamp and the state left in the clock, since the
 * next call builds on that state.
 */
#include "sync/hlc.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace elvarin::sync {
namespace {

constexpr std::uint32_t kMaxCounter = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxWall = std::numeric_limits<std::uint64_t>::max();

// An Hlc without its device, which the tests check separately.
struct Stamp {
  std::uint64_t wall_ms;
  std::uint32_t counter;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Stamp.
void PrintTo(const Stamp& s, std::ostream* os) { *os << "(" << s.wall_ms << ", " << s.counter << ")"; }

Stamp stamp_of(const HlcClock& clock) { return {clock.wall_ms(), clock.counter()}; }

// A clock of device "me" whose last stamp is `state`, reached through the public steps only.
HlcClock clock_at(Stamp state) {
  HlcClock clock("me");
  if (state.counter == 0) {
    clock.tick(state.wall_ms);
  } else {
    // Observing a stamp steps one past its counter, so the remote gets one less: {1000, 4} leaves
    // the clock at {1000, 5}. The wall time of 0 cannot win over the remote's, and a full counter
    // is reached in one call.
    clock.observe({state.wall_ms, state.counter - 1, "other"}, 0);
  }
  EXPECT_EQ(stamp_of(clock), state);
  return clock;
}

struct TickCase {
  Stamp state;
  std::uint64_t now;
  Stamp expected;
};

TEST(HlcTick, FollowsTheWallClockAndNeverGoesBack) {
  const TickCase cases[] = {
      {{1000, 5}, 1001, {1001, 0}},
      {{1000, 5}, 1000, {1000, 6}},
      {{1000, 5}, 900, {1000, 6}},  // a wall clock set back keeps the old millisecond
      {{1000, kMaxCounter}, 1000, {1001, 0}},  // the counter never wraps
      {{1000, kMaxCounter}, 5000, {5000, 0}},
  };
  for (const auto& c : cases) {
    HlcClock clock = clock_at(c.state);
    const Hlc hlc = clock.tick(c.now);
    EXPECT_EQ((Stamp{hlc.wall_ms, hlc.counter}), c.expected) << "from (" << c.state.wall_ms << ", " << c.state.counter
                                                             << ") at " << c.now;
    EXPECT_EQ(stamp_of(clock), c.expected);
    EXPECT_EQ(hlc.device, "me");
  }
}

TEST(HlcTick, TwoTicksAtOneInstantAreOrdered) {
  HlcClock clock("me");
  const Hlc first = clock.tick(42);
  const Hlc second = clock.tick(42);
  EXPECT_EQ(first, (Hlc{42, 0, "me"}));
  EXPECT_EQ(second, (Hlc{42, 1, "me"}));
}

struct ObserveCase {
  Stamp state;
  Stamp remote;
  std::uint64_t now;
  Stamp expected;
};

TEST(HlcObserve, MovesPastTheRemoteStamp) {
  // The greatest of the three wall times wins. Its counter continues from the stamps that share
  // it, so {1000, 5} and {1000, 9} give max(5, 9) + 1 = 10, and it restarts at 0 when only the
  // wall clock holds that time.
  const ObserveCase cases[] = {
      {{1000, 5}, {1000, 9}, 500, {1000, 10}},
      {{1000, 5}, {1000, 2}, 500, {1000, 6}},
      {{1000, 5}, {2000, 7}, 1500, {2000, 8}},
      {{1000, 5}, {900, 50}, 3000, {3000, 0}},
      {{1000, 5}, {1000, 9}, 1000, {1000, 10}},
      {{1000, 5}, {1000, kMaxCounter}, 500, {1001, 0}},  // the counter never wraps
      {{1000, kMaxCounter}, {10, 0}, 500, {1001, 0}},
      {{1000, 5}, {2000, kMaxCounter}, 500, {2001, 0}},
      {{1000, 5}, {kMaxWall, kMaxCounter}, 500, {kMaxWall, kMaxCounter}},  // nothing is greater
  };
  for (const auto& c : cases) {
    HlcClock clock = clock_at(c.state);
    const Hlc hlc = clock.observe({c.remote.wall_ms, c.remote.counter, "remote"}, c.now);
    EXPECT_EQ((Stamp{hlc.wall_ms, hlc.counter}), c.expected)
        << "remote (" << c.remote.wall_ms << ", " << c.remote.counter << ") at " << c.now;
    EXPECT_EQ(stamp_of(clock), c.expected);
    EXPECT_EQ(hlc.device, "me");
  }
}

TEST(HlcObserve, LaterTicksExceedTheObservedStamp) {
  // "zzz" sorts after "me", so equal time and counter would not be enough. The first clock goes
  // from {5000, 4} to {5000, 5}; the second has to carry into {5001, 0} before it ticks.
  for (const Hlc& remote : {Hlc{5000, 3, "zzz"}, Hlc{5000, kMaxCounter, "zzz"}}) {
    HlcClock clock("me");
    clock.observe(remote, 100);
    EXPECT_GT(clock.tick(100), remote);
  }
}

TEST(HlcOrder, WallThenCounterThenDeviceBytes) {
  // The device order points the other way here, and on the next line the counter does too, so an
  // earlier part must decide alone.
  EXPECT_LT((Hlc{5, 1, "b"}), (Hlc{5, 2, "a"}));
  EXPECT_LT((Hlc{4, 9, "z"}), (Hlc{5, 0, "a"}));
  EXPECT_GT((Hlc{5, 1, "ab"}), (Hlc{5, 1, "a"}));
  EXPECT_EQ((Hlc{5, 1, "a"}), (Hlc{5, 1, "a"}));
  EXPECT_LT((Hlc{5, 1, "Z"}), (Hlc{5, 1, "a"}));  // bytes, not a case-insensitive order
  EXPECT_LT((Hlc{5, 1, "z"}), (Hlc{5, 1, "\xC3\xA9"}));  // non-ASCII bytes are unsigned
}

}  // namespace
}  // namespace elvarin::sync
