// The shared projection: one database file that several connections (one per process) open in place
// and write in turns. Each connection must see what another committed, forget what it kept beside the
// tables when another wrote, and leave a file that it did not create as it found it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "store_fixture.hpp"
#include "tests/support/files.hpp"

namespace elvarin::store {
namespace {

namespace fs = std::filesystem;
using elvarin::testing::names_in;
using elvarin::testing::read_text;
using elvarin::testing::TempDir;
using elvarin::testing::write_text;

// Another connection's turn in these tests ends at once: a wait this long never runs out.
constexpr std::chrono::milliseconds kWait = std::chrono::seconds(30);
constexpr std::string_view kSegment = "000001.jsonl";

Store shared_store(const fs::path& file, std::chrono::milliseconds wait = kWait) {
  auto store = Store::open_shared(file, wait);
  if (!store) throw std::runtime_error("open_shared: " + store.error().message());
  return std::move(*store);
}

sync::Op task(std::uint32_t n, std::uint64_t wall, std::string title, std::string device = "dev-a") {
  return testing::set_op("item", testing::id_text(n), testing::at(wall, 0, std::move(device)),
                         {{"title", std::move(title)}, {"stage", std::string("ready")}});
}

BatchCursor ending_at(std::uint64_t offset, std::uint64_t seq) { return {"dev-a", std::string(kSegment), offset, seq}; }

void apply(Store& store, const std::vector<sync::Op>& ops, std::optional<BatchCursor> cursor = std::nullopt) {
  auto applied = store.apply_batch(ops, cursor);
  ASSERT_TRUE(applied.has_value()) << applied.error().message();
}

// Runs `body` in one turn of `store` and commits it; the turn's others_wrote.
bool in_turn(Store& store, const std::function<void()>& body = [] {}) {
  auto turn = store.begin_write_turn();
  if (!turn) throw std::runtime_error("begin_write_turn: " + turn.error().message());
  body();
  auto committed = turn->commit();
  if (!committed) throw std::runtime_error("commit: " + committed.error().message());
  return turn->others_wrote();
}

std::optional<std::string> kept_opening_of(const Store& store) {
  auto bytes = store.kept_opening();
  EXPECT_TRUE(bytes.has_value()) << bytes.error().message();
  return bytes.value_or(std::nullopt);
}

// A database file written by plain SQL, as another program or an older build leaves one.
void write_database(const fs::path& file, std::string_view sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  Database db(raw);
  auto done = exec(raw, sql);
  ASSERT_TRUE(done.has_value()) << done.error().message();
}

// A projection of this build changed by `sql`, written to `file` in rollback-journal mode.
void write_changed_projection(const fs::path& file, std::string_view sql) {
  Store store = testing::open_store();
  testing::apply_ops(store, task(1, 1, "kept"));
  testing::exec_sql(store, sql);
  testing::exec_sql(store, "VACUUM INTO '" + file.string() + "'");
}

TEST(OpenShared, ANewFileGetsTheSchemaAndKeepsItsRows) {
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> new_files{
      {"a missing file", [](const fs::path&) {}},
      {"an empty file", [](const fs::path& file) { write_text(file, ""); }},
  };
  for (const auto& [name, make] : new_files) {
    SCOPED_TRACE(name);
    TempDir dir;
    const fs::path file = dir.path() / "projection.db";
    make(file);
    {
      Store first = shared_store(file);
      EXPECT_TRUE(first.shared());
      EXPECT_EQ(testing::sql_value(first, "PRAGMA journal_mode"), "wal");
      in_turn(first, [&] { apply(first, {task(1, 1, "kept")}); });
    }
    Store second = shared_store(file);
    EXPECT_EQ(testing::sql_value(second, "PRAGMA user_version"), std::to_string(kSchemaVersion));
    EXPECT_EQ(testing::titles(second.search_items("kept", 10)), std::vector<std::string>{"kept"});
  }
}

// Two processes that find no projection create it at once: one creates the schema, the other finds it.
TEST(OpenShared, TwoProcessesOpeningANewFileAtOnceBothSucceed) {
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    TempDir dir;
    const fs::path file = dir.path() / "projection.db";
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    // What failed, or nothing.
    const auto open_and_write = [&](std::uint32_t n) -> std::string {
      auto store = Store::open_shared(file, kWait);
      if (!store) return "open: " + store.error().message();
      auto turn = store->begin_write_turn();
      if (!turn) return "turn: " + turn.error().message();
      auto applied = store->apply_batch(std::vector{task(n, n, "written")}, std::nullopt);
      if (!applied) return "apply: " + applied.error().message();
      auto committed = turn->commit();
      return committed ? "" : "commit: " + committed.error().message();
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      char go = 0;
      const bool started = read(start[0], &go, 1) == 1;
      _exit(started && open_and_write(2).empty() ? 0 : 1);
    }
    close(start[0]);
    const bool released = write(start[1], "g", 1) == 1;
    close(start[1]);
    const std::string parent_failure = released ? open_and_write(1) : "no start";
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(parent_failure, "") << "round " << round;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    Store after = shared_store(file);
    EXPECT_EQ(testing::rows_of(after, "item").size(), 2u) << "round " << round;
  }
}

TEST(OpenShared, AFileItDidNotCreateIsRefusedAndLeftAsItWas) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    StoreError::Kind kind;
  };
  const std::vector<Case> cases{
      {"another program's database",
       [](const fs::path& file) { write_database(file, "CREATE TABLE note (text TEXT); INSERT INTO note VALUES ('x')"); },
       StoreError::Kind::Corrupt},
      {"a table named as one of the projection's",
       [](const fs::path& file) { write_database(file, "CREATE TABLE item (x); INSERT INTO item VALUES (1)"); },
       StoreError::Kind::Corrupt},
      {"a projection of schema 6",
       [](const fs::path& file) { write_changed_projection(file, "DROP TABLE kept_opening; PRAGMA user_version = 6"); },
       StoreError::Kind::Corrupt},
      {"a projection with another column",
       [](const fs::path& file) { write_changed_projection(file, "ALTER TABLE item ADD COLUMN extra TEXT"); },
       StoreError::Kind::Corrupt},
      {"a newer schema",
       [](const fs::path& file) { write_changed_projection(file, "PRAGMA user_version = 8"); },
       StoreError::Kind::NewerSchema},
      {"a file that is no database",
       [](const fs::path& file) { write_text(file, std::string(4096, 'x')); },
       StoreError::Kind::Sqlite},
      {"a short file that is no database",
       [](const fs::path& file) { write_text(file, "not a database\n"); },
       StoreError::Kind::Sqlite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "projection.db";
    c.make(file);
    const std::string before = read_text(file);
    auto store = Store::open_shared(file, kWait);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().kind, c.kind) << store.error().message();
    if (c.kind == StoreError::Kind::NewerSchema) {
      EXPECT_EQ(store.error().found, 8);
      EXPECT_EQ(store.error().supported, kSchemaVersion);
    }
    EXPECT_EQ(read_text(file), before);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"projection.db"});
  }
}

TEST(OpenShared, ALinkAtThePlaceIsNotFollowed) {
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> targets{
      {"a projection", [](const fs::path& target) { (void)shared_store(target); }},
      {"a missing file", [](const fs::path&) {}},
  };
  for (const auto& [name, make] : targets) {
    SCOPED_TRACE(name);
    TempDir dir;
    const fs::path target = dir.path() / "elsewhere.db";
    make(target);
    const bool existed = fs::exists(target);
    const std::string before = read_text(target);
    const std::vector<std::string> names_before = names_in(dir.path());
    const fs::path link = dir.path() / "projection.db";
    fs::create_symlink(target, link);
    auto store = Store::open_shared(link, kWait);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().kind, StoreError::Kind::Sqlite);
    EXPECT_EQ(fs::exists(target), existed);
    EXPECT_EQ(read_text(target), before);
    fs::remove(link);
    EXPECT_EQ(names_in(dir.path()), names_before);
  }
}

// Two Store objects on one file are what two processes are.
class TwoConnections : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path file = dir.path() / "projection.db";
  Store a = shared_store(file);
  Store b = shared_store(file);
};

TEST_F(TwoConnections, WhatOneCommitsTheOtherSeesInItsNextTurnWithNothingKeptFromBefore) {
  EXPECT_TRUE(in_turn(a, [&] { apply(a, {task(1, 1, "first")}, ending_at(40, 1)); }));
  EXPECT_TRUE(in_turn(b));  // a first turn knows nothing of the file yet
  // What B keeps beside the tables: a read position, the search copy, the version.
  ASSERT_EQ(b.cursor("dev-a", kSegment).value_or(0), 40u);
  ASSERT_TRUE(testing::titles(b.search_items("harbour", 10)).empty());
  const std::uint64_t version = b.version();

  in_turn(a, [&] { apply(a, {task(2, 2, "harbour"), task(1, 3, "first, renamed")}, ending_at(90, 3)); });

  auto turn = b.begin_write_turn();
  ASSERT_TRUE(turn.has_value()) << turn.error().message();
  EXPECT_TRUE(turn->others_wrote());
  EXPECT_EQ(b.cursor("dev-a", kSegment).value_or(0), 90u);
  EXPECT_EQ(b.known_seq("dev-a").value_or(0), 3u);
  EXPECT_EQ(testing::titles(b.search_items("harbour", 10)), std::vector<std::string>{"harbour"});
  EXPECT_EQ(testing::titles(b.search_items("renamed", 10)), std::vector<std::string>{"first, renamed"});
  EXPECT_NE(b.version(), version);
  EXPECT_EQ(testing::dump_of(b), testing::dump_of(a));
  // B writes with a device new to the file and with one that A gave its code.
  apply(b, {task(3, 4, "from b", "dev-b"), task(2, 5, "harbour, by a again")});
  ASSERT_TRUE(turn->commit());

  // Only B wrote since B's last turn; A sees it.
  EXPECT_FALSE(in_turn(b));
  EXPECT_TRUE(in_turn(a));
  EXPECT_EQ(testing::dump_of(a), testing::dump_of(b));
  Store fresh = testing::open_store();
  apply(fresh, {task(1, 1, "first")}, ending_at(40, 1));
  apply(fresh, {task(2, 2, "harbour"), task(1, 3, "first, renamed")}, ending_at(90, 3));
  apply(fresh, {task(3, 4, "from b", "dev-b"), task(2, 5, "harbour, by a again")});
  EXPECT_EQ(testing::dump_of(a), testing::dump_of(fresh));
}

TEST_F(TwoConnections, ADroppedTurnLeavesNothingAndIsNoWriteForTheOther) {
  in_turn(a, [&] {
    apply(a, {task(1, 1, "harbour")}, ending_at(40, 1));
    ASSERT_TRUE(a.keep_opening("before"));
  });
  in_turn(b);
  const std::string before = testing::dump_of(a);
  ASSERT_EQ(testing::titles(a.search_items("harbour", 10)), std::vector<std::string>{"harbour"});
  {
    auto turn = a.begin_write_turn();
    ASSERT_TRUE(turn.has_value()) << turn.error().message();
    // Each writing call is a transaction nested in the turn.
    apply(a, {task(1, 2, "lighthouse"), task(2, 2, "second", "dev-new")}, ending_at(90, 2));
    ASSERT_TRUE(a.keep_opening("during"));
    ASSERT_TRUE(a.absorb_snapshot({}, {{"dev-a", {{std::string(kSegment), 120}}}}, {}, "s.json.zst"));
    // Read inside the turn, so that what is kept beside the tables holds the turn's rows.
    ASSERT_EQ(testing::titles(a.search_items("lighthouse", 10)), std::vector<std::string>{"lighthouse"});
    ASSERT_EQ(a.cursor("dev-a", kSegment).value_or(0), 120u);
  }
  EXPECT_EQ(testing::dump_of(a), before);
  EXPECT_EQ(kept_opening_of(a), "before");
  EXPECT_EQ(a.cursor("dev-a", kSegment).value_or(0), 40u);
  EXPECT_EQ(testing::titles(a.search_items("lighthouse", 10)), std::vector<std::string>{});
  EXPECT_EQ(testing::titles(a.search_items("harbour", 10)), std::vector<std::string>{"harbour"});
  EXPECT_FALSE(in_turn(b));
  EXPECT_EQ(testing::dump_of(b), before);
}

TEST_F(TwoConnections, AFailedWriteEndsTheTurnAndTheNextTurnWritesAsAFreshStoreWould) {
  in_turn(a, [&] { apply(a, {task(1, 1, "first")}); });
  const std::string before = testing::dump_of(a);
  testing::exec_sql(a,
                    "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF title ON main.item WHEN NEW.title = 'refused' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  {
    auto turn = a.begin_write_turn();
    ASSERT_TRUE(turn.has_value()) << turn.error().message();
    // A device new to the file gets its code in the turn; the failure takes the code back.
    apply(a, {task(2, 2, "second", "dev-z")});
    EXPECT_FALSE(a.apply_batch(std::vector{task(1, 3, "refused", "dev-z")}, std::nullopt).has_value());
    EXPECT_FALSE(turn->commit().has_value());
  }
  EXPECT_EQ(testing::dump_of(a), before);
  in_turn(a, [&] { apply(a, {task(3, 4, "third", "dev-y"), task(2, 5, "second", "dev-z")}); });
  Store fresh = testing::open_store();
  apply(fresh, {task(1, 1, "first")});
  apply(fresh, {task(3, 4, "third", "dev-y"), task(2, 5, "second", "dev-z")});
  EXPECT_EQ(testing::dump_of(a), testing::dump_of(fresh));
  EXPECT_TRUE(in_turn(b));
  EXPECT_EQ(testing::dump_of(b), testing::dump_of(fresh));
}

// Another connection's turn holds the write lock: every write of B waits for it, and fails once its
// wait runs out; reading goes on meanwhile.
TEST_F(TwoConnections, WhileOneHoldsATurnTheOtherWaitsToWrite) {
  in_turn(a, [&] { apply(a, {task(1, 1, "first")}); });
  Store waiting = shared_store(file, std::chrono::milliseconds(100));
  Store source = testing::open_store();
  const std::string before = testing::dump_of(a);
  const std::vector<std::pair<std::string, std::function<bool()>>> writes{
      {"a turn", [&] { return waiting.begin_write_turn().has_value(); }},
      {"a batch outside a turn",
       [&] { return waiting.apply_batch(std::vector{task(3, 3, "third")}, std::nullopt).has_value(); }},
      {"a copy into it", [&] { return source.copy_into(waiting).has_value(); }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    auto turn = a.begin_write_turn();
    ASSERT_TRUE(turn.has_value()) << turn.error().message();
    apply(a, {task(2, 2, "uncommitted")});
    EXPECT_FALSE(write());
    EXPECT_EQ(testing::dump_of(waiting), before);
  }
  EXPECT_TRUE(waiting.begin_write_turn().has_value());
}

TEST(CopyInto, AStoreCopiedIntoASharedOneIsWhatEveryConnectionReads) {
  const std::vector<sync::Op> ops{task(1, 1, "harbour"), task(2, 2, "lighthouse", "dev-b"),
                                  testing::delete_op("item", testing::id_text(2), testing::at(3, 0, "dev-b"))};
  const std::vector<std::pair<std::string, std::function<void(Store&)>>> fills{
      {"a replay",
       [&](Store& s) {
         ASSERT_TRUE(s.begin_replay());
         apply(s, ops, ending_at(300, 3));
         ASSERT_TRUE(s.finish_replay());
       }},
      {"batches", [&](Store& s) { apply(s, ops, ending_at(300, 3)); }},
  };
  const std::string opening("opening\0with NUL", 16);
  for (const auto& [name, fill] : fills) {
    SCOPED_TRACE(name);
    TempDir dir;
    const fs::path file = dir.path() / "projection.db";
    Store target = shared_store(file);
    Store other = shared_store(file);
    in_turn(target, [&] {
      apply(target, {task(9, 9, "replaced", "dev-b")}, ending_at(40, 1));
      ASSERT_TRUE(target.keep_opening("old"));
    });
    in_turn(other);
    // What both keep beside the tables from the rows about to be replaced.
    for (Store* store : {&target, &other}) {
      ASSERT_EQ(testing::titles(store->search_items("replaced", 10)), std::vector<std::string>{"replaced"});
      ASSERT_EQ(store->cursor("dev-a", kSegment).value_or(0), 40u);
    }

    Store source = testing::open_store();
    fill(source);
    ASSERT_TRUE(source.keep_opening(opening));
    ASSERT_TRUE(source.copy_into(target));

    const std::string copied = testing::dump_of(source);
    EXPECT_TRUE(in_turn(other));
    Store later = shared_store(file);
    for (Store* store : {&target, &other, &later}) {
      EXPECT_EQ(testing::dump_of(*store), copied);
      EXPECT_EQ(kept_opening_of(*store), opening);
      EXPECT_EQ(testing::titles(store->search_items("replaced", 10)), std::vector<std::string>{});
      EXPECT_EQ(testing::titles(store->search_items("harbour", 10)), std::vector<std::string>{"harbour"});
      EXPECT_EQ(store->cursor("dev-a", kSegment).value_or(0), 300u);
    }
    EXPECT_EQ(testing::sql_value(later, "PRAGMA journal_mode"), "wal");
    // The copy holds the device codes of the source: later writes use them, not the replaced file's
    // (where dev-b had the code that dev-a has in the source).
    in_turn(target, [&] { apply(target, {task(3, 4, "after", "dev-b")}); });
    apply(source, {task(3, 4, "after", "dev-b")});
    EXPECT_TRUE(in_turn(other));
    EXPECT_EQ(testing::dump_of(other), testing::dump_of(source));
  }
}

TEST(KeptOpening, TheBytesComeBackAsTheyWereKept) {
  const std::vector<std::pair<std::string, std::string>> kept{
      {"text", "opening"},
      {"no bytes", ""},
      {"NUL bytes", std::string("\0a\0\0b\0", 6)},
  };
  for (const auto& [name, bytes] : kept) {
    SCOPED_TRACE(name);
    TempDir dir;
    const fs::path file = dir.path() / "projection.db";
    Store store = shared_store(file);
    EXPECT_EQ(kept_opening_of(store), std::nullopt);
    in_turn(store, [&] {
      ASSERT_TRUE(store.keep_opening("replaced"));
      ASSERT_TRUE(store.keep_opening(bytes));
    });
    EXPECT_EQ(kept_opening_of(store), bytes);
    // Read by another connection and from the file, while the bytes may still be in the log only.
    EXPECT_EQ(kept_opening_of(shared_store(file)), bytes);
    auto in_file = Store::kept_opening_in(file);
    ASSERT_TRUE(in_file.has_value()) << in_file.error().message();
    EXPECT_EQ(*in_file, bytes);
  }
}

TEST(KeptOpening, ReadFromAFileWithoutChangingIt) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::optional<std::optional<std::string>> read;  // nothing: an error
  };
  const std::vector<Case> cases{
      {"a projection that keeps none", [](const fs::path& file) { (void)shared_store(file); },
       std::optional<std::string>()},
      {"a projection that keeps bytes",
       [](const fs::path& file) {
         Store store = shared_store(file);
         ASSERT_TRUE(store.keep_opening("kept"));
       },
       std::optional<std::string>("kept")},
      {"a projection of an older schema",
       [](const fs::path& file) { write_changed_projection(file, "DROP TABLE kept_opening; PRAGMA user_version = 6"); },
       std::optional<std::string>()},
      {"a file that is no database", [](const fs::path& file) { write_text(file, std::string(4096, 'x')); },
       std::nullopt},
      {"a missing file", [](const fs::path&) {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "projection.db";
    c.make(file);
    const std::string before = read_text(file);
    const std::vector<std::string> names = names_in(dir.path());
    auto read = Store::kept_opening_in(file);
    if (c.read) {
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(*read, *c.read);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().kind, StoreError::Kind::Sqlite);
    }
    EXPECT_EQ(read_text(file), before);
    EXPECT_EQ(names_in(dir.path()), names);
  }
}

}  // namespace
}  // namespace elvarin::store
