// Merging a snapshot into the projection: operations, covered positions, sequence numbers, marker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_fixture.hpp"

namespace elvarin::store {
namespace {

using sync::Fields;
using testing::apply_ops;
using testing::at;
using testing::dump_of;
using testing::exec_sql;
using testing::open_store;
using testing::set_op;
using testing::sql_value;

const std::string kItem = testing::id_text(1);
constexpr std::string_view kSegment = "000001.jsonl";

// A failed absorption is recorded as a test failure and yields zero counts, so the calling test
// continues. A test that expects an error has to call absorb_snapshot directly.
ApplyStats absorb(Store& store, const std::vector<sync::Op>& ops, const sync::Covers& covers, const sync::Seqs& seqs,
                  std::string_view name) {
  auto stats = store.absorb_snapshot(ops, covers, seqs, name);
  EXPECT_TRUE(stats.has_value()) << (stats ? "" : stats.error().message());
  return stats.value_or(ApplyStats{});
}

TEST(AbsorbSnapshot, CoveredOffsetsOnlyRaiseCursors) {
  Store store = open_store();
  // Batches without operations are used here just to set the starting cursors.
  ASSERT_TRUE(store.apply_batch({}, BatchCursor{"dev-a", "000001.jsonl", 500, 0}).has_value());
  ASSERT_TRUE(store.apply_batch({}, BatchCursor{"dev-a", "000002.jsonl", 100, 0}).has_value());
  // The larger offset wins for each segment: 300 is below the stored 500 and is ignored, 200
  // replaces 100, and the third segment, which has no cursor yet, gets 50.
  absorb(store, {}, {{"dev-a", {{"000001.jsonl", 300}, {"000002.jsonl", 200}, {"000003.jsonl", 50}}}}, {}, "s1");
  EXPECT_EQ(store.cursor("dev-a", "000001.jsonl"), 500u);
  EXPECT_EQ(store.cursor("dev-a", "000002.jsonl"), 200u);
  EXPECT_EQ(store.cursor("dev-a", "000003.jsonl"), 50u);
}

TEST(AbsorbSnapshot, WithoutOperationsStillRecordsPositionsSeqsAndMarker) {
  Store store = open_store();
  exec_sql(store, "INSERT INTO local_state (key, value) VALUES ('seq:dev-b', '9')");
  // Sequence numbers only rise as well: dev-a gets 4, while dev-b keeps 9 over the offered 2.
  // Positions and sequence numbers are not part of the statistics, so these stay zero.
  EXPECT_EQ(
      absorb(store, {}, {{"dev-a", {{std::string(kSegment), 120}}}}, {{"dev-a", 4}, {"dev-b", 2}, {"dev-c", 0}}, "s1"),
      ApplyStats{});
  EXPECT_EQ(store.cursor("dev-a", kSegment), 120u);
  EXPECT_EQ(store.known_seq("dev-a"), 4u);
  EXPECT_EQ(store.known_seq("dev-b"), 9u);
  // Read through local_state because known_seq returns 0 both for a missing key and for a stored
  // zero. A sequence number of 0 writes no row.
  EXPECT_EQ(store.local_state("seq:dev-c").value(), std::nullopt);
  EXPECT_EQ(store.snapshot_absorbed("s1"), true);
  EXPECT_EQ(store.local_state("snapshot:s1").value(), std::optional<std::string>("1"));
}

TEST(AbsorbSnapshot, NewerWritesFromReplayStay) {
  Store store = open_store();
  apply_ops(store, set_op("item", kItem, at(300), Fields{{"title", std::string("replayed")}}));
  const std::vector<sync::Op> ops{
      set_op("item", kItem, at(200), Fields{{"title", std::string("snapshot")}, {"note", std::string("only here")}})};
  // Clocks are compared per field. The title from 200 loses to the one from 300 and counts as
  // stale, while the note has no earlier write and is applied, hence one of each.
  EXPECT_EQ(absorb(store, ops, {}, {}, "s1"), (ApplyStats{1, 1, 0, 0}));
  EXPECT_EQ(sql_value(store, "SELECT title || '/' || note FROM item"), "replayed/only here");
}

TEST(AbsorbSnapshot, SecondAbsorptionIsAllStaleAndChangesNothing) {
  Store store = open_store();
  const std::vector<sync::Op> ops{
      set_op("item", kItem, at(200), Fields{{"title", std::string("a")}, {"binned", false}}),
      testing::delete_op("label", testing::id_text(2), at(210)),
  };
  const sync::Covers covers{{"dev-a", {{std::string(kSegment), 80}}}};
  const sync::Seqs seqs{{"dev-a", 3}};
  // Two fields and one deletion make three applied changes.
  EXPECT_EQ(absorb(store, ops, covers, seqs, "s1"), (ApplyStats{3, 0, 0, 0}));
  const std::string once = dump_of(store);
  // An equal clock does not win, so all three are now stale. The existing marker for "s1" does not
  // cut the second run short, as the changes are still counted.
  EXPECT_EQ(absorb(store, ops, covers, seqs, "s1"), (ApplyStats{0, 3, 0, 0}));
  EXPECT_EQ(dump_of(store), once);
}

// Operations, positions, sequence numbers and the marker share one outcome. A marker that outlived
// a failure would declare a snapshot absorbed whose data is absent.
TEST(AbsorbSnapshot, FailureLeavesNoMarkerAndNothingElse) {
  Store store = open_store();
  // Without the cursor table the absorption fails after its operations were applied.
  exec_sql(store, "DROP TABLE sync_cursor");
  auto absorbed =
      store.absorb_snapshot(std::vector<sync::Op>{set_op("item", kItem, at(200), Fields{{"title", std::string("a")}})},
                            {{"dev-a", {{std::string(kSegment), 80}}}}, {{"dev-a", 3}}, "s1");
  ASSERT_FALSE(absorbed.has_value());
  EXPECT_EQ(absorbed.error().kind, StoreError::Kind::Sqlite);
  EXPECT_EQ(store.snapshot_absorbed("s1"), false);
  EXPECT_EQ(store.known_seq("dev-a"), 0u);
  // The item and its field clocks had been written before the failure, so the zero counts show
  // that they were rolled back.
  EXPECT_EQ(sql_value(store, "SELECT COUNT(*) FROM item"), "0");
  EXPECT_EQ(sql_value(store, "SELECT COUNT(*) FROM field_clock"), "0");
}

}  // namespace
}  // namespace elvarin::store
