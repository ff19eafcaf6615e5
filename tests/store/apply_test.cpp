// How operations land in the projection: last writer wins per field, tombstones, links, cursors.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "store_fixture.hpp"

namespace elvarin::store {
namespace {

using sync::Fields;
using testing::apply_ops;
using testing::at;
using testing::delete_op;
using testing::dump_of;
using testing::exec_sql;
using testing::open_store;
using testing::rows_of;
using testing::set_op;
using testing::sql_value;

const std::string kItem = testing::id_text(1);
const std::string kLabel = testing::id_text(2);

std::string item_column(Store& store, std::string_view column) {
  return sql_value(store, "SELECT " + std::string(column) + " FROM item WHERE id = '" + kItem + "'");
}

std::string clock_of(Store& store, std::string_view entity, std::string_view id, std::string_view field) {
  return sql_value(store,
                   "SELECT wall_ms || '/' || counter || '/' || (SELECT name FROM clock_device WHERE code = device) "
                   "FROM field_clock WHERE clock_entity(entity) = '" +
                       std::string(entity) + "' AND clock_id(entity_id) = '" + std::string(id) +
                       "' AND clock_field(entity, field) = '" + std::string(field) + "'");
}

ApplyStats stats(std::uint64_t applied, std::uint64_t stale, std::uint64_t invalid, std::uint64_t unrecognized) {
  return {applied, stale, invalid, unrecognized};
}

TEST(ApplySet, SameOperationTwiceChangesNothingTheSecondTime) {
  Store store = open_store();
  const auto set =
      set_op("item", kItem, at(100), Fields{{"title", std::string("Buy milk")}, {"created_at", std::int64_t{5}}});
  EXPECT_EQ(apply_ops(store, set), stats(2, 0, 0, 0));
  const std::string after_first = dump_of(store);
  EXPECT_EQ(apply_ops(store, set), stats(0, 2, 0, 0));
  EXPECT_EQ(dump_of(store), after_first);

  const auto del = delete_op("item", kItem, at(200));
  EXPECT_EQ(apply_ops(store, del), stats(1, 0, 0, 0));
  const std::string after_delete = dump_of(store);
  EXPECT_EQ(apply_ops(store, del), stats(0, 1, 0, 0));
  EXPECT_EQ(dump_of(store), after_delete);
}

TEST(ApplySet, EqualWallAndCounterAreDecidedByTheGreaterDevice) {
  const auto from_a = set_op("item", kItem, at(100, 3, "dev-a"), Fields{{"title", std::string("from a")}});
  const auto from_b = set_op("item", kItem, at(100, 3, "dev-b"), Fields{{"title", std::string("from b")}});
  const auto from_prefix = set_op("item", kItem, at(100, 3, "dev"), Fields{{"title", std::string("from prefix")}});
  for (const auto& order : std::vector<std::vector<sync::Op>>{
           {from_a, from_b, from_prefix}, {from_b, from_prefix, from_a}, {from_prefix, from_a, from_b}}) {
    Store store = open_store();
    apply_ops(store, order);
    EXPECT_EQ(item_column(store, "title"), "from b");
    EXPECT_EQ(clock_of(store, "item", kItem, "title"), "100/3/dev-b");
  }
}

TEST(ApplySet, OlderThanTheDeleteIsStaleAndCreatesNoRow) {
  Store store = open_store();
  apply_ops(store, delete_op("item", kItem, at(200)));
  EXPECT_EQ(
      apply_ops(store, set_op("item", kItem, at(150),
                              Fields{{"title", std::string("late")}, {"kind", std::string("plan")}, {"colour", true}})),
      stats(0, 2, 0, 1));
  EXPECT_TRUE(rows_of(store, "item").empty());
  EXPECT_TRUE(rows_of(store, "field_clock").empty());
}

TEST(ApplySet, NewerThanTheDeleteResurrectsWithDefaults) {
  Store store = open_store();
  apply_ops(store,
            set_op("item", kItem, at(100), Fields{{"title", std::string("old")}, {"kind", std::string("plan")}}));
  apply_ops(store, delete_op("item", kItem, at(200)));
  EXPECT_EQ(apply_ops(store, set_op("item", kItem, at(300), Fields{{"note", std::string("back")}})), stats(1, 0, 0, 0));
  EXPECT_EQ(item_column(store, "kind"), "task");
  EXPECT_EQ(item_column(store, "title"), "");
  EXPECT_EQ(item_column(store, "note"), "back");
  EXPECT_EQ(apply_ops(store, set_op("item", kItem, at(150), Fields{{"title", std::string("older")}})),
            stats(0, 1, 0, 0));
  EXPECT_EQ(item_column(store, "title"), "");
}

TEST(ApplySet, RefusedAndUnknownFieldsDoNotStopTheOthers) {
  Store store = open_store();
  EXPECT_EQ(apply_ops(store, set_op("item", kItem, at(100),
                                    Fields{{"kind", std::string("note")},
                                           {"planned_on", std::string("2023-02-30")},
                                           {"title", std::string("kept")},
                                           {"id", std::string("other")},
                                           {"colour", std::string("red")}})),
            stats(1, 0, 2, 2));
  EXPECT_EQ(item_column(store, "title"), "kept");
  EXPECT_EQ(item_column(store, "id"), kItem);
  EXPECT_EQ(item_column(store, "planned_on"), "NULL");

  const std::string attachment = testing::id_text(9);
  EXPECT_EQ(apply_ops(store, set_op("attachment", attachment, at(100),
                                    Fields{{"size", std::int64_t{-1}}, {"name", std::string("a.pdf")}})),
            stats(1, 0, 1, 0));
  EXPECT_EQ(sql_value(store, "SELECT size || ',' || hash FROM attachment"), "0,");
}

TEST(ApplySet, FieldsThatAllFailCreateNoRow) {
  Store store = open_store();
  EXPECT_EQ(apply_ops(store, set_op("item", kItem, at(100), Fields{{"kind", std::int64_t{1}}, {"colour", true}})),
            stats(0, 0, 1, 1));
  EXPECT_EQ(apply_ops(store, set_op("item", kItem, at(100), Fields{})), stats(0, 0, 0, 0));
  EXPECT_TRUE(rows_of(store, "item").empty());
}

TEST(ApplyOp, UnknownEntityCountsOnceWhateverItsFields) {
  Store store = open_store();
  EXPECT_EQ(
      apply_ops(store,
                std::vector<sync::Op>{
                    set_op("Item", kItem, at(100), Fields{{"title", std::string("a")}, {"note", std::string("b")}}),
                    delete_op("reminder", kItem, at(100)),
                }),
      stats(0, 0, 0, 2));
  EXPECT_TRUE(rows_of(store, "item").empty());
}

TEST(ApplyDelete, FieldsWrittenAfterTheDeleteSurviveOnAFreshRow) {
  Store store = open_store();
  apply_ops(
      store,
      set_op("item", kItem, at(100),
             Fields{{"title", std::string("old")}, {"kind", std::string("plan")}, {"created_at", std::int64_t{9}}}));
  apply_ops(store, set_op("item", kItem, at(300), Fields{{"note", std::string("newer")}, {"binned", true}}));
  EXPECT_EQ(apply_ops(store, delete_op("item", kItem, at(200))), stats(1, 0, 0, 0));
  EXPECT_EQ(item_column(store, "kind"), "task");
  EXPECT_EQ(item_column(store, "title"), "");
  EXPECT_EQ(item_column(store, "created_at"), "0");
  EXPECT_EQ(item_column(store, "note"), "newer");
  EXPECT_EQ(item_column(store, "binned"), "1");
  EXPECT_EQ(rows_of(store, "field_clock").size(), 2u);
  EXPECT_EQ(clock_of(store, "item", kItem, "title"), "no row");
  EXPECT_EQ(clock_of(store, "item", kItem, "note"), "300/0/dev-a");
}

TEST(ApplyDelete, EntityNeverWrittenGetsOnlyItsTombstone) {
  Store store = open_store();
  EXPECT_EQ(apply_ops(store, delete_op("label", kLabel, at(200, 4, "dev-b"))), stats(1, 0, 0, 0));
  EXPECT_TRUE(rows_of(store, "label").empty());
  EXPECT_EQ(rows_of(store, "tombstone"),
            std::vector<std::string>{"entity='label'|entity_id='" + kLabel + "'|wall_ms=200|counter=4|device='dev-b'"});
}

TEST(ApplyDelete, RowsReferringToTheDeletedItemStay) {
  Store store = open_store();
  const std::string child = testing::id_text(3);
  const std::string step = testing::id_text(4);
  apply_ops(store, std::vector<sync::Op>{
                       set_op("item", kItem, at(100), Fields{{"kind", std::string("plan")}}),
                       set_op("item", child, at(100), Fields{{"plan_id", kItem}}),
                       set_op("step", step, at(100), Fields{{"item_id", kItem}}),
                       set_op("item_label", kItem + ":" + kLabel, at(100), Fields{{"on", true}}),
                       delete_op("item", kItem, at(200)),
                   });
  EXPECT_EQ(rows_of(store, "item").size(), 1u);
  EXPECT_EQ(sql_value(store, "SELECT plan_id FROM item"), kItem);
  EXPECT_EQ(sql_value(store, "SELECT item_id FROM step"), kItem);
  EXPECT_EQ(rows_of(store, "item_label").size(), 1u);
}

TEST(ApplyClock, WallBeyondTheSignedRangeIsComparedAsStored) {
  Store store = open_store();
  const auto far =
      set_op("item", kItem, at(std::numeric_limits<std::uint64_t>::max()), Fields{{"title", std::string("far")}});
  EXPECT_EQ(apply_ops(store, far), stats(1, 0, 0, 0));
  EXPECT_EQ(clock_of(store, "item", kItem, "title"), "9223372036854775807/0/dev-a");
  EXPECT_EQ(apply_ops(store, far), stats(0, 1, 0, 0));
}

TEST(ApplyLink, ChangesAndRefusals) {
  struct Case {
    std::string name;
    sync::Op op;
    ApplyStats expected;
    std::size_t links_after;
  };
  const std::string pair = kItem + ":" + kLabel;
  const std::vector<Case> cases{
      {"link", set_op("item_label", pair, at(100), Fields{{"on", true}}), stats(1, 0, 0, 0), 1},
      {"unlink a pair never linked", set_op("item_label", pair, at(100), Fields{{"on", false}}), stats(1, 0, 0, 0), 0},
      {"id without colon", set_op("item_label", kItem, at(100), Fields{{"on", true}}), stats(0, 0, 1, 0), 0},
      {"delete", delete_op("item_label", pair, at(100)), stats(0, 0, 1, 0), 0},
      {"number for on", set_op("item_label", pair, at(100), Fields{{"on", std::int64_t{1}}}), stats(0, 0, 1, 0), 0},
      {"other field", set_op("domain_label", pair, at(100), Fields{{"off", true}, {"on", true}}), stats(1, 0, 0, 1), 0},
  };
  for (const Case& c : cases) {
    Store store = open_store();
    EXPECT_EQ(apply_ops(store, c.op), c.expected) << c.name;
    EXPECT_EQ(rows_of(store, "item_label").size(), c.links_after) << c.name;
    EXPECT_TRUE(rows_of(store, "tombstone").empty()) << c.name;
  }
}

TEST(ApplyLink, ClockRecordedEvenForAnUnlinkAndOlderChangesAreStale) {
  Store store = open_store();
  const std::string pair = kItem + ":" + kLabel;
  apply_ops(store, set_op("item_label", pair, at(200), Fields{{"on", false}}));
  EXPECT_EQ(clock_of(store, "item_label", pair, "on"), "200/0/dev-a");
  EXPECT_EQ(apply_ops(store, set_op("item_label", pair, at(100), Fields{{"on", true}})), stats(0, 1, 0, 0));
  EXPECT_TRUE(rows_of(store, "item_label").empty());
  EXPECT_EQ(apply_ops(store, set_op("item_label", pair, at(300), Fields{{"on", true}})), stats(1, 0, 0, 0));
  EXPECT_EQ(rows_of(store, "item_label").size(), 1u);
}

TEST(ApplyLink, SecondColonBelongsToTheRightId) {
  Store store = open_store();
  apply_ops(store, set_op("domain_label", "d1:l:2", at(100), Fields{{"on", true}}));
  EXPECT_EQ(rows_of(store, "domain_label"), std::vector<std::string>{"domain_id='d1'|label_id='l:2'"});
}

TEST(ApplyBatch, CursorReplacesTheOffsetAndSeqOnlyRises) {
  Store store = open_store();
  auto batch = [&](std::uint64_t offset, std::uint64_t seq) {
    auto done = store.apply_batch({}, BatchCursor{"dev-a", "000001.jsonl", offset, seq});
    ASSERT_TRUE(done.has_value()) << done.error().message();
  };
  batch(500, 0);
  EXPECT_EQ(store.cursor("dev-a", "000001.jsonl"), 500u);
  EXPECT_EQ(store.local_state("seq:dev-a").value(), std::nullopt);
  batch(300, 12);
  EXPECT_EQ(store.cursor("dev-a", "000001.jsonl"), 300u);
  EXPECT_EQ(store.known_seq("dev-a"), 12u);
  batch(400, 7);
  EXPECT_EQ(store.known_seq("dev-a"), 12u);
  batch(std::numeric_limits<std::uint64_t>::max(), 13);
  EXPECT_EQ(store.cursor("dev-a", "000001.jsonl"), 9223372036854775807u);
  EXPECT_EQ(store.known_seq("dev-a"), 13u);
}

TEST(ApplyBatch, UnreadableStoredSeqIsReplaced) {
  Store store = open_store();
  exec_sql(store, "INSERT INTO local_state (key, value) VALUES ('seq:dev-a', '12a')");
  ASSERT_TRUE(store.apply_batch({}, BatchCursor{"dev-a", "000001.jsonl", 10, 3}).has_value());
  EXPECT_EQ(store.local_state("seq:dev-a").value(), std::optional<std::string>("3"));
}

TEST(ApplyBatch, FailingStatementRollsEverythingBack) {
  Store store = open_store();
  exec_sql(store, "DROP TABLE setting");
  const std::vector<sync::Op> ops{
      set_op("item", kItem, at(100), Fields{{"title", std::string("lost")}}),
      set_op("setting", "theme", at(100), Fields{{"value", std::string("dark")}}),
  };
  auto done = store.apply_batch(ops, BatchCursor{"dev-a", "000001.jsonl", 10, 3});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind, StoreError::Kind::Sqlite);
  EXPECT_EQ(done.error().message(), "SQLite error: no such table: setting");
  EXPECT_EQ(sql_value(store, "SELECT COUNT(*) FROM item"), "0");
  EXPECT_EQ(sql_value(store, "SELECT COUNT(*) FROM field_clock"), "0");
  EXPECT_EQ(store.cursor("dev-a", "000001.jsonl"), 0u);
  EXPECT_EQ(store.known_seq("dev-a"), 0u);
  EXPECT_NE(sqlite3_get_autocommit(StoreTestAccess::database(store)), 0);
}

}  // namespace
}  // namespace elvarin::store
