// Replicas converge: the same operations applied in any order give the same projection, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "store_fixture.hpp"

namespace elvarin::store {
namespace {

using sync::Fields;
using sync::Value;

// Generates random but repeatable operations for three devices and checks that the order and
// batching of their arrival leave no trace in the store. OpGenerator builds the list from a seed;
// replay() feeds it to a new store in random batches and returns the summed counts and a text
// dump. The first test compares the dumps of shuffled replays with that of the generated order,
// the second applies one list twice to the same store.
constexpr int kOpsPerDevice = 25;
constexpr int kShuffles = 6;
const std::vector<std::string> kDevices{"dev-a", "dev-b", "dev-c"};

// Small pools, so that operations collide on the same entities, fields and clocks.
class OpGenerator {
 public:
  explicit OpGenerator(std::uint64_t seed) : random_(seed) {}

  std::vector<sync::Op> operations() {
    std::vector<sync::Op> ops;
    for (const std::string& device : kDevices) {
      // Distinct clocks within a device, shared (wall_ms, counter) pairs across devices.
      std::vector<std::pair<std::uint64_t, std::uint32_t>> clocks;
      // 12 wall times with 3 counters give 36 clocks, of which the first 25 are used after the
      // shuffle. kOpsPerDevice must not exceed 36, or clocks[i] would read past the end.
      for (std::uint64_t wall = 100; wall < 112; ++wall) {
        for (std::uint32_t counter = 0; counter < 3; ++counter) clocks.emplace_back(wall, counter);
      }
      std::shuffle(clocks.begin(), clocks.end(), random_);
      for (int i = 0; i < kOpsPerDevice; ++i) {
        ops.push_back(operation(sync::Hlc{clocks[i].first, clocks[i].second, device}));
      }
    }
    return ops;
  }

 private:
  sync::Op operation(sync::Hlc clock) {
    // Of ten draws, two delete, two write a link, one sets a reminder and five set fields of the
    // other tables.
    switch (pick(10)) {
      case 0:
      case 1: return testing::delete_op(pick_of({"item", "step", "label", "setting"}), entity_id(), std::move(clock));
      case 2:
      case 3: return link(std::move(clock));
      case 4: return testing::set_op("reminder", entity_id(), std::move(clock), {{"title", title()}});
      default: return set(std::move(clock));
    }
  }

  sync::Op set(sync::Hlc clock) {
    const std::string entity = pick_of({"item", "item", "step", "label", "setting"});
    Fields fields;
    // A name drawn twice overwrites its earlier value, so an operation with a count of 3 may carry
    // a single field.
    const int count = 1 + pick(3);
    for (int i = 0; i < count; ++i) {
      if (entity == "item") {
        auto [name, value] = item_field();
        fields.insert_or_assign(std::move(name), std::move(value));
      }
      if (entity == "step") fields.insert_or_assign(pick_of({"title", "item_id"}), title());
      if (entity == "label") fields.insert_or_assign(pick_of({"title", "rank", "colour"}), title());
      if (entity == "setting") fields.insert_or_assign("value", pick(4) == 0 ? Value(true) : title());
    }
    const std::string id = entity == "setting" ? pick_of({"theme", "week_start"}) : entity_id();
    return testing::set_op(entity, id, std::move(clock), std::move(fields));
  }

  std::pair<std::string, Value> item_field() {
    // Good and bad values are mixed on purpose: the kind "note", the day 2023-02-30, a string for
    // created_at and the integer 1 for binned are refused by their columns, which gives the
    // invalid count something to count.
    switch (pick(7)) {
      case 0: return {"title", title()};
      case 1: return {"note", title()};
      case 2: return {"kind", pick_of({"task", "plan", "note"})};
      case 3: return {"planned_on", pick(3) == 0 ? Value(nullptr) : Value(pick_of({"2024-01-01", "2023-02-30"}))};
      case 4: return {"created_at", pick(3) == 0 ? Value(std::string("soon")) : Value(std::int64_t{pick(50)})};
      case 5: return {"binned", pick(3) == 0 ? Value(std::int64_t{1}) : Value(pick(2) == 0)};
      default: return {"priority", std::int64_t{1}};
    }
  }

  sync::Op link(sync::Hlc clock) {
    // Three left ids and two right ids make 6 pairs in each of the two tables, few enough for sets
    // and deletes of the same link to meet.
    const std::string pair = testing::id_text(1 + pick(3)) + ":" + testing::id_text(100 + pick(2));
    const std::string table = pick_of({"item_label", "domain_label"});
    switch (pick(6)) {
      case 0: return testing::delete_op(table, pair, std::move(clock));
      case 1: return testing::set_op(table, pair, std::move(clock), {{"on", std::int64_t{1}}});
      default: return testing::set_op(table, pair, std::move(clock), {{"on", pick(2) == 0}});
    }
  }

  std::string entity_id() { return testing::id_text(1 + pick(3)); }
  Value title() { return pick_of({"milk", "bread", "eggs", "tea"}); }
  // The distribution includes both ends, hence bound - 1: pick(3) gives 0, 1 or 2. The bound must
  // be at least 1.
  int pick(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random_); }
  std::string pick_of(std::initializer_list<const char*> choices) {
    return *(choices.begin() + pick(static_cast<int>(choices.size())));
  }

  std::mt19937_64 random_;
};

// Applies the operations in batches of random sizes.
ApplyStats replay(const std::vector<sync::Op>& ops, std::mt19937_64& random, std::string& dump) {
  Store store = testing::open_store();
  ApplyStats total;
  std::size_t start = 0;
  while (start < ops.size()) {
    // A draw of at least 1 keeps the loop moving, and the minimum cuts the last batch: with 3
    // operations left, a draw of 8 takes 3.
    const std::size_t size = std::min(ops.size() - start, std::uniform_int_distribution<std::size_t>(1, 10)(random));
    const ApplyStats stats = testing::apply_ops(store, {ops.begin() + start, ops.begin() + start + size});
    total.applied += stats.applied;
    total.stale += stats.stale;
    total.invalid += stats.invalid;
    total.unrecognized += stats.unrecognized;
    start += size;
  }
  dump = testing::dump_of(store);
  return total;
}

TEST(Convergence, AnyOrderOfTheSameOperationsGivesTheSameProjection) {
  for (std::uint64_t seed : {1u, 2u, 3u, 4u, 5u}) {
    std::vector<sync::Op> ops = OpGenerator(seed).operations();
    // Shuffles and batch sizes draw from an engine of their own, seeded differently from the
    // generator's: 7919 for seed 1.
    std::mt19937_64 random(seed * 7919);
    std::string expected;
    const ApplyStats first = replay(ops, random, expected);
    // The cases must actually meet: wins, losses, refusals and unknown names all occur.
    EXPECT_GT(first.applied, 0u);
    EXPECT_GT(first.invalid, 0u);
    EXPECT_GT(first.unrecognized, 0u);
    // The heading must be followed directly by a row, so this fails if no delete left a tombstone.
    EXPECT_NE(expected.find("FROM tombstone ORDER BY entity, entity_id\nentity="), std::string::npos);
    for (int shuffle = 0; shuffle < kShuffles; ++shuffle) {
      std::shuffle(ops.begin(), ops.end(), random);
      std::string dump;
      const ApplyStats stats = replay(ops, random, dump);
      EXPECT_EQ(dump, expected) << "seed " << seed << ", shuffle " << shuffle;
      // Order may move an operation between the counts, since a write that is applied when it
      // comes early can be stale when it comes late. The sum is what must stay the same.
      EXPECT_EQ(stats.applied + stats.stale + stats.invalid + stats.unrecognized,
                first.applied + first.stale + first.invalid + first.unrecognized);
    }
  }
}

TEST(Convergence, ReplayingEverythingAgainChangesNothing) {
  std::vector<sync::Op> ops = OpGenerator(11).operations();
  Store store = testing::open_store();
  testing::apply_ops(store, ops);
  const std::string once = testing::dump_of(store);
  const ApplyStats again = testing::apply_ops(store, ops);
  // The second pass may still count stale or invalid operations; what matters is that none is
  // applied.
  EXPECT_EQ(again.applied, 0u);
  EXPECT_EQ(testing::dump_of(store), once);
}

}  // namespace
}  // namespace elvarin::store
