// The replay at opening resolves operations in memory and writes each row once. Applied one operation
// at a time, the same batches and snapshots must give the same projection, row for row, and the same
// counters for every call, since the counters depend on the order in which operations arrive.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "store_fixture.hpp"

namespace elvarin::store {
namespace {

using sync::Fields;
using sync::Value;

constexpr std::uint64_t kHugeWall = std::numeric_limits<std::uint64_t>::max();  // beyond the stored range
constexpr std::uint64_t kTopStoredWall = std::numeric_limits<std::int64_t>::max();
constexpr std::uint32_t kTopCounter = std::numeric_limits<std::uint32_t>::max();
constexpr int kSeeds = 40;
constexpr int kCallsPerReplay = 14;
constexpr int kCallsAfterReplay = 4;

// One call that the engine makes while it opens a library.
struct Call {
  bool snapshot = false;
  std::vector<sync::Op> ops;
  std::optional<BatchCursor> cursor;  // batches only
  sync::Covers covers;                // snapshots only
  sync::Seqs seqs;
  std::string name;
};

// Small pools of ids, fields and clocks, so that operations collide: ties on (wall_ms, counter) across
// devices (one device name a prefix of another), walls beyond the stored range, deletes before and
// after sets, values that do not fit, names no entity or column has.
class CallGenerator {
 public:
  explicit CallGenerator(std::uint64_t seed) : random_(seed) {}

  std::vector<Call> calls(int count) {
    std::vector<Call> calls;
    for (int i = 0; i < count; ++i) calls.push_back(pick(5) == 0 ? snapshot() : batch());
    return calls;
  }

 private:
  Call batch() {
    Call call;
    call.ops = operations(1 + pick(12));
    if (pick(4) != 0) {
      call.cursor = BatchCursor{device(), "00000" + std::to_string(1 + pick(3)) + ".jsonl",
                                static_cast<std::uint64_t>(pick(5000)), static_cast<std::uint64_t>(pick(30))};
    }
    return call;
  }

  Call snapshot() {
    Call call;
    call.snapshot = true;
    call.ops = operations(pick(15));
    call.covers[device()]["000001.jsonl"] = static_cast<std::uint64_t>(pick(5000));
    call.seqs[device()] = static_cast<std::uint64_t>(pick(30));
    call.name = "snapshot-" + std::to_string(pick(3)) + ".json.zst";
    return call;
  }

  std::vector<sync::Op> operations(int count) {
    std::vector<sync::Op> ops;
    for (int i = 0; i < count; ++i) {
      // The same operation twice, as a device that sent it again.
      if (!ops.empty() && pick(10) == 0) {
        ops.push_back(ops[static_cast<std::size_t>(pick(static_cast<int>(ops.size())))]);
        continue;
      }
      ops.push_back(operation(clock()));
    }
    return ops;
  }

  sync::Op operation(sync::Hlc hlc) {
    switch (pick(12)) {
      case 0:
      case 1:
        return testing::delete_op(pick_of({"item", "item", "step", "attachment", "setting"}), id(), std::move(hlc));
      case 2:
      case 3: return link(std::move(hlc));
      case 4:
        return pick(2) == 0 ? testing::set_op("reminder", id(), std::move(hlc), {{"title", text()}})
                            : testing::delete_op("reminder", id(), std::move(hlc));
      default: return set(std::move(hlc));
    }
  }

  sync::Op set(sync::Hlc hlc) {
    const std::string entity = pick_of({"item", "item", "item", "step", "setting", "attachment", "label"});
    Fields fields;
    const int count = pick(5);  // an empty set now and then
    for (int i = 0; i < count; ++i) {
      auto [name, value] = entity == "item"         ? item_field()
                           : entity == "step"       ? step_field()
                           : entity == "attachment" ? attachment_field()
                           : entity == "label"
                               ? std::pair<std::string, Value>{pick_of({"title", "colour"}), text()}
                               : std::pair<std::string, Value>{"value", pick(4) == 0 ? Value(true) : text()};
      fields.insert_or_assign(std::move(name), std::move(value));
    }
    const std::string entity_id = entity == "setting" ? pick_of({"theme", "week_start"}) : id();
    return testing::set_op(entity, entity_id, std::move(hlc), std::move(fields));
  }

  std::pair<std::string, Value> item_field() {
    switch (pick(10)) {
      case 0: return {"title", pick(5) == 0 ? Value(std::int64_t{3}) : text()};
      case 1: return {"note", text()};
      case 2: return {"kind", pick_of({"task", "plan", "section", "note"})};
      case 3: return {"planned_on", pick(3) == 0 ? Value(nullptr) : Value(pick_of({"2024-01-01", "2023-02-30"}))};
      case 4: return {"created_at", pick(4) == 0 ? Value(sync::RawJson{"1.5"}) : Value(std::int64_t{pick(50)})};
      case 5: return {"binned", pick(3) == 0 ? Value(std::int64_t{1}) : Value(pick(2) == 0)};
      case 6: return {"alert_at", pick_of({"17:00", "25:00"})};
      case 7: return {"plan_id", pick(2) == 0 ? Value(nullptr) : Value(id())};
      case 8: return {"state", pick_of({"pending", "done", "closed"})};
      default: return {"priority", std::int64_t{1}};
    }
  }

  std::pair<std::string, Value> step_field() {
    switch (pick(3)) {
      case 0: return {"title", text()};
      case 1: return {"item_id", id()};
      default: return {"done", pick(4) == 0 ? Value(nullptr) : Value(pick(2) == 0)};
    }
  }

  std::pair<std::string, Value> attachment_field() {
    switch (pick(3)) {
      case 0: return {"size", std::int64_t{pick(3) - 1}};
      case 1: return {"hash", pick(2) == 0 ? Value(std::string(64, 'a')) : Value(std::string(64, 'G'))};
      default: return {"name", text()};
    }
  }

  sync::Op link(sync::Hlc hlc) {
    const std::string table = pick_of({"item_label", "domain_label"});
    const std::string pair = pick_of({"a:b", "a:c", "x:y:z", "no-colon"});
    switch (pick(7)) {
      case 0: return testing::delete_op(table, pair, std::move(hlc));
      case 1: return testing::set_op(table, pair, std::move(hlc), {{"on", std::int64_t{1}}});
      case 2: return testing::set_op(table, pair, std::move(hlc), {{"on", true}, {"weight", std::int64_t{2}}});
      default: return testing::set_op(table, pair, std::move(hlc), {{"on", pick(2) == 0}});
    }
  }

  sync::Hlc clock() {
    const std::uint64_t wall = pick(12) == 0 ? (pick(2) == 0 ? kHugeWall : kTopStoredWall) : 100 + pick(4);
    const std::uint32_t counter = pick(10) == 0 ? kTopCounter : static_cast<std::uint32_t>(pick(2));
    return {wall, counter, device()};
  }

  std::string device() { return pick_of({"dev-a", "dev-ab", "dev-b"}); }
  std::string id() { return testing::id_text(1 + pick(3)); }
  Value text() { return pick_of({"milk", "bread", "l'œuf", ""}); }
  int pick(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random_); }
  std::string pick_of(std::initializer_list<const char*> choices) {
    return *(choices.begin() + pick(static_cast<int>(choices.size())));
  }

  std::mt19937_64 random_;
};

ApplyStats make(Store& store, const Call& call) {
  auto stats = call.snapshot ? store.absorb_snapshot(call.ops, call.covers, call.seqs, call.name)
                             : store.apply_batch(call.ops, call.cursor);
  EXPECT_TRUE(stats.has_value()) << (stats ? "" : stats.error().message());
  return stats.value_or(ApplyStats{});
}

struct Outcome {
  std::vector<ApplyStats> stats;  // of each call
  std::string dump;
};

// The calls of an opening (in memory or not), then more calls on the projection it left.
Outcome open_and_go_on(const std::vector<Call>& opening, const std::vector<Call>& later, bool in_memory) {
  Store store = testing::open_store({.replay_in_memory = in_memory});
  Outcome outcome;
  EXPECT_TRUE(store.begin_replay().has_value());
  for (const Call& call : opening) outcome.stats.push_back(make(store, call));
  EXPECT_TRUE(store.finish_replay().has_value());
  for (const Call& call : later) outcome.stats.push_back(make(store, call));
  outcome.dump = testing::dump_of(store);
  return outcome;
}

std::string describe(const ApplyStats& stats) {
  return std::to_string(stats.applied) + " applied, " + std::to_string(stats.stale) + " stale, " +
         std::to_string(stats.invalid) + " invalid, " + std::to_string(stats.unrecognized) + " unrecognized";
}

TEST(ReplayInMemory, GivesTheRowsAndCountersOfTheReplayOneOperationAtATime) {
  ApplyStats seen;
  bool resurrected = false;
  for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
    CallGenerator generator(seed);
    const std::vector<Call> opening = generator.calls(kCallsPerReplay);
    const std::vector<Call> later = generator.calls(kCallsAfterReplay);
    const Outcome expected = open_and_go_on(opening, later, false);
    const Outcome actual = open_and_go_on(opening, later, true);
    ASSERT_EQ(actual.dump, expected.dump) << "seed " << seed;
    for (std::size_t i = 0; i < expected.stats.size(); ++i) {
      EXPECT_EQ(describe(actual.stats[i]), describe(expected.stats[i])) << "seed " << seed << ", call " << i;
      seen.applied += expected.stats[i].applied;
      seen.stale += expected.stats[i].stale;
      seen.invalid += expected.stats[i].invalid;
      seen.unrecognized += expected.stats[i].unrecognized;
    }
    Store probe = testing::open_store();
    for (const Call& call : opening) make(probe, call);
    resurrected = resurrected || testing::sql_value(probe,
                                                    "SELECT COUNT(*) FROM item JOIN tombstone ON "
                                                    "clock_entity(entity) = 'item' AND clock_id(entity_id) = item.id") != "0";
  }
  // The cases must actually meet: every counter and a row that came back after its delete.
  EXPECT_GT(seen.applied, 0u);
  EXPECT_GT(seen.stale, 0u);
  EXPECT_GT(seen.invalid, 0u);
  EXPECT_GT(seen.unrecognized, 0u);
  EXPECT_TRUE(resurrected);
}

TEST(ReplayInMemory, QueriesSeeTheRowsOnceTheReplayIsWritten) {
  Store store = testing::open_store();
  ASSERT_TRUE(store.begin_replay().has_value());
  const std::string id = testing::id_text(7);
  testing::apply_ops(store, testing::set_op("item", id, testing::at(100), {{"title", std::string("tea")}}));
  ASSERT_TRUE(store.finish_replay().has_value());
  auto item = store.get_item(*model::ItemId::parse(id));
  ASSERT_TRUE(item.has_value() && item->has_value());
  EXPECT_EQ((*item)->title, "tea");
}

// The write drops the indexes and the CHECK constraints while it inserts; both must be back after it.
TEST(ReplayInMemory, TheWriteLeavesTheSchemaAndItsChecksAsItFoundThem) {
  constexpr std::string_view kSchema =
      "SELECT group_concat(type || ' ' || name || ' ' || tbl_name || ' ' || COALESCE(sql, ''), char(10)) FROM "
      "(SELECT * FROM sqlite_master ORDER BY name)";
  Store store = testing::open_store();
  const std::string before = testing::sql_value(store, kSchema);
  ASSERT_TRUE(store.begin_replay().has_value());
  testing::apply_ops(store,
                     testing::set_op("item", testing::id_text(9), testing::at(100), {{"title", std::string("tea")}}));
  ASSERT_TRUE(store.finish_replay().has_value());
  EXPECT_EQ(testing::sql_value(store, kSchema), before);
  EXPECT_FALSE(exec(StoreTestAccess::database(store), "UPDATE item SET kind = 'reminder'").has_value());
}

TEST(ReplayInMemory, AProjectionWithRowsIsReplayedOneOperationAtATime) {
  const std::string id = testing::id_text(8);
  Store store = testing::open_store();
  testing::apply_ops(store, testing::set_op("item", id, testing::at(100), {{"title", std::string("tea")}}));
  ASSERT_TRUE(store.begin_replay().has_value());
  testing::apply_ops(store, testing::set_op("item", id, testing::at(101), {{"note", std::string("green")}}));
  // Seen before finish_replay: nothing was held back.
  EXPECT_EQ(testing::sql_value(store, "SELECT note FROM item"), "green");
  ASSERT_TRUE(store.finish_replay().has_value());
  EXPECT_EQ(testing::sql_value(store, "SELECT title || ' ' || note FROM item"), "tea green");
}

TEST(ReplayInMemory, AFailedWriteIsReturnedAndLeavesNoRow) {
  Store store = testing::open_store();
  ASSERT_TRUE(store.begin_replay().has_value());
  testing::apply_ops(store,
                     testing::set_op("item", testing::id_text(9), testing::at(100), {{"title", std::string("tea")}}));
  testing::apply_ops(store,
                     testing::set_op("step", testing::id_text(10), testing::at(100), {{"title", std::string("cup")}}));
  testing::exec_sql(store, "DROP TABLE step");
  auto finished = store.finish_replay();
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().kind, StoreError::Kind::Sqlite);
  EXPECT_EQ(testing::sql_value(store, "SELECT COUNT(*) FROM item"), "0");
  EXPECT_EQ(testing::sql_value(store, "SELECT COUNT(*) FROM field_clock"), "0");
}

TEST(ReplayInMemory, ResetDuringTheReplayForgetsWhatItHeld) {
  Store store = testing::open_store();
  ASSERT_TRUE(store.begin_replay().has_value());
  testing::apply_ops(store,
                     testing::set_op("item", testing::id_text(9), testing::at(100), {{"title", std::string("tea")}}));
  ASSERT_TRUE(store.reset_projection().has_value());
  ASSERT_TRUE(store.finish_replay().has_value());
  EXPECT_EQ(testing::sql_value(store, "SELECT COUNT(*) FROM item"), "0");
  EXPECT_EQ(testing::sql_value(store, "SELECT COUNT(*) FROM field_clock"), "0");
}

}  // namespace
}  // namespace elvarin::store
