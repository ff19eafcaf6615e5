// Opening, the schema ladder, errors and the bookkeeping reads of the projection.
#include "store/schema.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_fixture.hpp"

namespace elvarin::store {
namespace {

using testing::exec_sql;
using testing::open_store;

Database raw_database() {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  return Database(raw);
}

std::int64_t user_version_of(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr);
  Statement statement(raw);
  sqlite3_step(raw);
  return sqlite3_column_int64(raw, 0);
}

// Names of the tables and indexes, in creation order.
std::vector<std::string> objects_of(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid", -1, &raw,
                     nullptr);
  Statement statement(raw);
  std::vector<std::string> names;
  while (sqlite3_step(raw) == SQLITE_ROW)
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)));
  return names;
}

TEST(SchemaLadder, FreshDatabaseGetsEveryObjectInStepOrder) {
  Database db = raw_database();
  ASSERT_TRUE(migrate(db.get()).has_value());
  EXPECT_EQ(user_version_of(db.get()), 7);
  EXPECT_EQ(objects_of(db.get()), (std::vector<std::string>{"domain",
                                                            "label",
                                                            "person",
                                                            "item",
                                                            "item_by_stage",
                                                            "item_by_plan",
                                                            "item_by_domain",
                                                            "item_by_state",
                                                            "item_by_cycle_src",
                                                            "step",
                                                            "step_by_item",
                                                            "item_label",
                                                            "domain_label",
                                                            "setting",
                                                            "sync_cursor",
                                                            "local_state",
                                                            "attachment",
                                                            "attachment_by_item",
                                                            "attachment_by_hash",
                                                            "clock_device",
                                                            "field_clock",
                                                            "tombstone",
                                                            "view_tally",
                                                            "view_tally_on_insert",
                                                            "view_tally_on_update",
                                                            "view_tally_on_delete",
                                                            "view_tally_plan_on_insert",
                                                            "view_tally_plan_activated",
                                                            "view_tally_plan_deactivated",
                                                            "view_tally_plan_on_delete",
                                                            "kept_opening"}));
}

TEST(SchemaLadder, VersionFourRunsOnlyTheStepsAfterIt) {
  Database db = raw_database();
  // What steps 1 and 2 created and the steps after them replace or watch.
  ASSERT_TRUE(exec(db.get(),
                   "PRAGMA user_version = 4; CREATE TABLE item (id TEXT); CREATE TABLE field_clock (entity TEXT); "
                   "CREATE TABLE tombstone (entity TEXT);")
                  .has_value());
  ASSERT_TRUE(migrate(db.get()).has_value());
  EXPECT_EQ(user_version_of(db.get()), 7);
  EXPECT_EQ(objects_of(db.get()),
            (std::vector<std::string>{"item", "clock_device", "field_clock", "tombstone", "view_tally",
                                      "view_tally_on_insert", "view_tally_on_update", "view_tally_on_delete",
                                      "view_tally_plan_on_insert", "view_tally_plan_activated",
                                      "view_tally_plan_deactivated", "view_tally_plan_on_delete", "kept_opening"}));
}

TEST(SchemaLadder, NewerVersionIsRefusedAndLeftAlone) {
  Database db = raw_database();
  const std::int64_t newer = kSchemaVersion + 1;
  ASSERT_TRUE(exec(db.get(), "PRAGMA user_version = " + std::to_string(newer) + ";").has_value());
  auto migrated = migrate(db.get());
  ASSERT_FALSE(migrated.has_value());
  EXPECT_EQ(migrated.error().kind, StoreError::Kind::NewerSchema);
  EXPECT_EQ(migrated.error().found, newer);
  EXPECT_EQ(migrated.error().supported, kSchemaVersion);
  EXPECT_EQ(migrated.error().message(), "schema " + std::to_string(newer) + " is newer than the supported schema (" +
                                            std::to_string(kSchemaVersion) + ")");
  EXPECT_TRUE(objects_of(db.get()).empty());
}

TEST(SchemaLadder, FailedStepKeepsThePreviousVersionAndNothingOfTheStep) {
  Database db = raw_database();
  // An object named like the last index of step 4 makes that step fail after its table was created.
  ASSERT_TRUE(exec(db.get(), "PRAGMA user_version = 3; CREATE TABLE attachment_by_hash (x);").has_value());
  auto migrated = migrate(db.get());
  ASSERT_FALSE(migrated.has_value());
  EXPECT_EQ(migrated.error().kind, StoreError::Kind::Sqlite);
  EXPECT_EQ(user_version_of(db.get()), 3);
  EXPECT_EQ(objects_of(db.get()), (std::vector<std::string>{"attachment_by_hash"}));
  EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);
}

// GCC 12 in Release warns falsely that the cases' strings may be used uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST(StoreErrorMessage, EachKindReadsAsOneLine) {
  struct Case {
    StoreError error;
    std::string message;
  };
  const std::vector<Case> cases{
      {{StoreError::Kind::Sqlite, "no such table: item"}, "SQLite error: no such table: item"},
      {{StoreError::Kind::NewerSchema, "", 7, 4}, "schema 7 is newer than the supported schema (4)"},
      {{StoreError::Kind::Corrupt, "plan_id : invalid identifier"}, "unreadable data: plan_id : invalid identifier"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.message);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(FreshStore, IsEmptyAndKnowsNothing) {
  Store store = open_store();
  EXPECT_EQ(store.has_content(), false);
  EXPECT_EQ(store.known_seq("dev-a"), 0u);
  EXPECT_EQ(store.cursor("dev-a", "000001.jsonl"), 0u);
  EXPECT_EQ(store.snapshot_absorbed("snap-1"), false);
  EXPECT_EQ(store.local_state("anything").value(), std::optional<std::string>());
  EXPECT_EQ(user_version_of(StoreTestAccess::database(store)), 7);
  for (std::string_view table : {"item", "step", "item_label", "label", "domain", "domain_label", "person", "setting",
                                 "attachment", "field_clock", "tombstone", "sync_cursor", "local_state"}) {
    EXPECT_TRUE(testing::rows_of(store, table).empty()) << table;
  }
  auto size = store.size_bytes();
  ASSERT_TRUE(size.has_value());
  EXPECT_GT(*size, 0u);
}

TEST(KnownSeq, ReadsOnlyAnUnsignedDecimal) {
  struct Case {
    std::string stored;
    std::uint64_t expected;
  };
  const std::vector<Case> cases{
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"12a", 0},
      {"18446744073709551616", 0},
      {"-7", 0},
      {"++7", 0},
      {" 7", 0},
      {"+7", 7},
      {"42", 42},
      {"18446744073709551615", 18446744073709551615u},
  };
  for (const Case& c : cases) {
    Store store = open_store();
    exec_sql(store, "INSERT INTO local_state (key, value) VALUES ('seq:dev-a', '" + c.stored + "')");
    EXPECT_EQ(store.known_seq("dev-a"), c.expected) << "stored \"" << c.stored << "\"";
  }
}

TEST(SnapshotMarker, OnlyThePresenceOfTheKeyCounts) {
  Store store = open_store();
  exec_sql(store, "INSERT INTO local_state (key, value) VALUES ('snapshot:x', '0')");
  EXPECT_EQ(store.snapshot_absorbed("x"), true);
  EXPECT_EQ(store.snapshot_absorbed("y"), false);
  EXPECT_EQ(store.local_state("snapshot:x").value(), std::optional<std::string>("0"));
}

TEST(Cursor, StoredNegativeOffsetReadsAsZero) {
  Store store = open_store();
  exec_sql(store,
           "INSERT INTO sync_cursor (device, segment, byte_offset) VALUES ('dev-a', '000001.jsonl', -5), "
           "('dev-a', '000002.jsonl', 120)");
  EXPECT_EQ(store.cursor("dev-a", "000001.jsonl"), 0u);
  EXPECT_EQ(store.cursor("dev-a", "000002.jsonl"), 120u);
  EXPECT_EQ(store.cursor("dev-b", "000002.jsonl"), 0u);
}

TEST(HasContent, CountsItemsAreasLabelsAndCursorsOnly) {
  struct Case {
    std::string insert;
    bool expected;
  };
  const std::vector<Case> cases{
      {"INSERT INTO step (id, item_id, title) VALUES ('s', 'i', '')", false},
      {"INSERT INTO setting (key, value) VALUES ('k', 'v')", false},
      {"INSERT INTO person (id, display_name) VALUES ('p', '')", false},
      {"INSERT INTO local_state (key, value) VALUES ('seq:a', '3')", false},
      {"INSERT INTO item (id, kind, title, created_at, updated_at) VALUES ('i', 'task', '', 0, 0)", true},
      {"INSERT INTO domain (id, title) VALUES ('d', '')", true},
      {"INSERT INTO label (id, title) VALUES ('l', '')", true},
      {"INSERT INTO sync_cursor (device, segment, byte_offset) VALUES ('a', '000001.jsonl', 0)", true},
  };
  for (const Case& c : cases) {
    Store store = open_store();
    exec_sql(store, c.insert);
    EXPECT_EQ(store.has_content(), c.expected) << c.insert;
  }
}

TEST(ResetProjection, EmptiesEveryTableAndTheStoreFillsAgain) {
  Store store = open_store();
  const std::string empty = testing::dump_of(store);
  exec_sql(store,
           "INSERT INTO item (id, kind, title, created_at, updated_at) VALUES ('i', 'task', '', 0, 0);"
           "INSERT INTO field_clock VALUES (0, 'i', 1, 1, 0, 1);"
           "INSERT INTO tombstone VALUES (0, 'j', 1, 0, 1);"
           "INSERT INTO sync_cursor VALUES ('a', '000001.jsonl', 10);"
           "INSERT INTO local_state VALUES ('snapshot:s', '1');"
           "INSERT INTO attachment (id, item_id, name, hash) VALUES ('t', 'i', '', '');");
  ASSERT_TRUE(store.reset_projection().has_value());
  EXPECT_EQ(store.has_content(), false);
  EXPECT_EQ(store.cursor("a", "000001.jsonl"), 0u);
  EXPECT_EQ(store.snapshot_absorbed("s"), false);
  EXPECT_EQ(testing::dump_of(store), empty);
  EXPECT_EQ(user_version_of(StoreTestAccess::database(store)), 7);

  exec_sql(store, "INSERT INTO domain (id, title) VALUES ('d', '')");
  EXPECT_EQ(store.has_content(), true);
}

}  // namespace
}  // namespace elvarin::store
