// The clocks and tombstones held with codes for names and devices and ids in 16 bytes give what the
// table of names gave: the same rows, clocks and counters on every path an operation takes (the
// replay in memory, one at a time, after an image), recorded from that table as digests.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "store/image.hpp"
#include "store_fixture.hpp"
#include "sync/library.hpp"

namespace elvarin::store {
namespace {

using sync::Fields;
using sync::Value;

constexpr std::uint64_t kFarWall = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kLastCounter = std::numeric_limits<std::uint32_t>::max();

// Ids in every form an id can take: canonical ones (held in 16 bytes), and texts that only look like
// one, which must come back exactly as they came.
const std::vector<std::string> kIds{
    testing::id_text(1),
    testing::id_text(2),
    testing::id_text(0xabcdef),
    "01900000-0000-7000-8000-00000000000A",  // upper case
    "01900000-0000-7000-8000-00000000001",   // one digit short
    "01900000_0000_7000_8000_000000000002",  // other separators
    "theme",
    "",
};
const std::vector<std::string> kDevices{"dev-a", "dev-b", "MacBook-Pro-01", "iPhone de Léa", ""};

// Every draw is a statement of its own: the order in which a call's arguments are evaluated is each
// compiler's, and the digests must hold for every compiler.
class MixedOps {
 public:
  explicit MixedOps(std::uint64_t seed) : random_(seed) {}

  std::vector<sync::Op> operations(int count) {
    std::vector<sync::Op> ops;
    for (int i = 0; i < count; ++i) ops.push_back(operation(clock()));
    return ops;
  }

 private:
  sync::Hlc clock() {
    const std::uint64_t wall = pick(12) == 0 ? pick_of<std::uint64_t>({kFarWall, kFarWall / 2 + 1}) : 100 + pick(8);
    const std::uint32_t counter = pick(10) == 0 ? kLastCounter : static_cast<std::uint32_t>(pick(3));
    return {wall, counter, kDevices[pick(kDevices.size())]};
  }

  sync::Op operation(sync::Hlc at) {
    switch (pick(9)) {
      case 0: {
        const std::string entity = pick_of<std::string>({"item", "step", "label"});
        return testing::delete_op(entity, id(), std::move(at));
      }
      case 1:
      case 2: return link(std::move(at));
      case 3: return testing::set_op("reminder", id(), std::move(at), {{"title", Value(std::string("r"))}});
      case 4: {
        const std::string key = pick_of<std::string>({"theme", "week_start"});
        return testing::set_op("setting", key, std::move(at), {{"value", Value("v" + std::to_string(pick(3)))}});
      }
      default: return item(std::move(at));
    }
  }

  sync::Op item(sync::Hlc at) {
    Fields fields;
    for (std::uint64_t i = 0, count = 1 + pick(4); i < count; ++i) {
      switch (pick(9)) {
        case 0: fields.insert_or_assign("title", Value("t" + std::to_string(pick(5)))); break;
        case 1: fields.insert_or_assign("kind", Value(pick_of<std::string>({"task", "plan", "note"}))); break;
        case 2: fields.insert_or_assign("planned_on", pick(3) == 0 ? Value(nullptr) : Value(std::string("2024-01-0") + std::to_string(1 + pick(3)))); break;
        case 3: fields.insert_or_assign("state", Value(pick_of<std::string>({"pending", "done", "dropped"}))); break;
        case 4: fields.insert_or_assign("binned", Value(pick(2) == 0)); break;
        case 5: fields.insert_or_assign("plan_id", Value(id())); break;
        case 6: fields.insert_or_assign("stage", Value(pick_of<std::string>({"captured", "ready", "reserved"}))); break;
        case 7: fields.insert_or_assign("created_at", Value(static_cast<std::int64_t>(pick(50)))); break;
        default: fields.insert_or_assign("priority", Value(std::int64_t{1})); break;
      }
    }
    const std::string entity = pick(6) == 0 ? "step" : "item";
    return testing::set_op(entity, id(), std::move(at), std::move(fields));
  }

  sync::Op link(sync::Hlc at) {
    std::string pair = id();
    if (pick(5) != 0) {
      const std::string right = id();
      pair += ":" + right;
    }
    Fields fields{{pick(8) == 0 ? "colour" : "on", pick(8) == 0 ? Value(std::string("yes")) : Value(pick(2) == 0)}};
    if (pick(10) == 0) return testing::delete_op("item_label", pair, std::move(at));
    return testing::set_op("item_label", pair, std::move(at), std::move(fields));
  }

  std::string id() { return kIds[pick(kIds.size())]; }
  // The engine's own numbers, which the standard fixes, not a distribution, which each library draws its
  // own way: the digests hold for every standard library.
  std::uint64_t pick(std::uint64_t n) { return random_() % n; }
  template <class T>
  T pick_of(std::initializer_list<T> choices) {
    return *(choices.begin() + pick(choices.size()));
  }

  std::mt19937_64 random_;
};

std::string counters(const ApplyStats& stats) {
  return std::to_string(stats.applied) + "/" + std::to_string(stats.stale) + "/" + std::to_string(stats.invalid) +
         "/" + std::to_string(stats.unrecognized);
}

// Applies `ops` in batches of up to seven, the counters of each batch appended to `trace`.
void apply_in_batches(Store& store, const std::vector<sync::Op>& ops, std::string& trace) {
  for (std::size_t start = 0; start < ops.size(); start += 7) {
    const std::size_t end = std::min(ops.size(), start + 7);
    trace += counters(testing::apply_ops(store, {ops.begin() + start, ops.begin() + end})) + " ";
  }
  trace += "\n";
}

// Every path an operation can take: replayed in memory at the opening, then more one at a time, then
// more again over a store opened from its image; and the whole replayed one at a time from the start.
std::string trace_of(std::uint64_t seed) {
  MixedOps generator(seed);
  const std::vector<sync::Op> opening = generator.operations(200);
  const std::vector<sync::Op> later = generator.operations(80);
  const std::vector<sync::Op> after_image = generator.operations(80);
  std::string trace;

  Store replayed = testing::open_store();
  EXPECT_TRUE(replayed.begin_replay().has_value());
  apply_in_batches(replayed, opening, trace);
  EXPECT_TRUE(replayed.finish_replay().has_value());
  trace += testing::dump_of(replayed);
  apply_in_batches(replayed, later, trace);
  trace += testing::dump_of(replayed);
  auto image = replayed.image();
  EXPECT_TRUE(image.has_value());
  auto reopened = Store::open_image(std::move(*image));
  EXPECT_TRUE(reopened.has_value()) << (reopened ? "" : reopened.error().message());
  if (!reopened) return trace;
  apply_in_batches(*reopened, after_image, trace);
  trace += testing::dump_of(*reopened);

  Store one_at_a_time = testing::open_store({.replay_in_memory = false});
  std::vector<sync::Op> all = opening;
  all.insert(all.end(), later.begin(), later.end());
  all.insert(all.end(), after_image.begin(), after_image.end());
  apply_in_batches(one_at_a_time, all, trace);
  trace += testing::dump_of(one_at_a_time);
  return trace;
}

TEST(ClockTable, GivesTheRowsCountersAndOrderOfTheTableOfNames) {
  struct Case {
    std::uint64_t seed;
    std::string_view digest;  // of trace_of(seed), as the table of names gave it
  };
  const std::vector<Case> cases{
      {1, "3227db415b4adf7c804ff0d2a8519e454c2826f47994a3e40eb8db24382dcb37"},
      {2, "ec6c5743ff60be2fd972cb0e166df95efb17ebeca7c4ebe6565dce0e6d917401"},
      {3, "0ade718d66e509218bf787579dfd1cb653a3cc44ebf613eb1abcdf29fe153411"},
      {4, "ec98fecc30d49c5f4199b2c22185024efc363275ab808ddebcd76aeb170db8a9"},
      {5, "837c91224bc3c3ba93ba5900d1bc5c07a1dad75b2ac287cc4949c4d309f0e353"},
      {6, "95c97794b0dc260062c20e0cfe88f41a6961c9e67846e24b33ac4d0f86e14b8c"},
  };
  for (const Case& c : cases) {
    const std::string trace = trace_of(c.seed);
    EXPECT_EQ(sync::sha256_hex(trace), c.digest) << "seed " << c.seed << "\n" << trace.substr(0, 4000);
  }
}

}  // namespace
}  // namespace elvarin::store
