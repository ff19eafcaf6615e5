// Several servers of one library on the projection they share: what one applies the others see at
// their next catch-up, each still stamps and detects as if it had read everything itself, and the
// projection stays what a replay of the library gives, whatever the interleaving of processes.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backends/local_folder.hpp"
#include "engine/engine.hpp"
#include "tests/engine/counting_folder.hpp"
#include "tests/engine/engine_harness.hpp"
#include "tests/support/files.hpp"
#include "tests/support/library_writer.hpp"

namespace elvarin::engine {
namespace {

namespace fs = std::filesystem;
using sync::Fields;
using sync::Value;

constexpr std::uint64_t kNowMs = 1'800'000'000'000;

std::string dump_of(const Engine& engine) {
  auto dump = engine.store().dump();
  if (!dump) throw std::runtime_error(dump.error().message());
  // What each process keeps beside the rows for search must follow what the others wrote too.
  auto found = engine.store().search_items("tea", 100);
  if (!found) throw std::runtime_error(found.error().message());
  for (const auto& item : *found) *dump += "\nfound " + item.id.text() + " " + item.title;
  return *dump;
}

Fields task(std::string title) {
  return {{"kind", Value(std::string("task"))},
          {"title", Value(std::move(title))},
          {"created_at", Value(std::int64_t{1})},
          {"updated_at", Value(std::int64_t{1})}};
}

class SharedLibrary {
 public:
  SharedLibrary() : writer_(dir_.path() / "library") {
    writer_.append_ops("dev-a", "000001.jsonl",
                       {testing::make_set("dev-a", 1, 100, 0, "item", kTheirs, task("tea of theirs"))});
  }

  const testing::LibraryWriter& writer() const { return writer_; }
  fs::path cache_folder() const { return dir_.path() / "cache"; }
  fs::path database() const { return cache_folder() / "projection.db"; }
  ProjectionCache cache() const {
    return {cache_folder(), "projection", "test build", writer_.root().string(), "projection.db"};
  }

  // A server of the library: a writer under `device`, or read-only when it is empty.
  Engine::Opened open(std::string_view device = {}, std::shared_ptr<testing::CountingFolder::Reads> reads = nullptr,
                      bool shared = true) const {
    auto store = store::Store::open_in_memory();
    if (!store) throw std::runtime_error(store.error().message());
    if (!reads) reads = std::make_shared<testing::CountingFolder::Reads>();
    auto folder = std::make_unique<testing::CountingFolder>(writer_.root(), std::move(reads));
    EngineOptions options{.time = std::make_unique<engine_test::ManualClock>(std::make_shared<std::uint64_t>(kNowMs))};
    if (shared) {
      options.cache = cache();
      options.replay_turn = ReplayTurn{};
    }
    auto opened = device.empty() ? Engine::open_read_only(std::move(*store), std::move(folder), std::move(options))
                                 : Engine::open_as_writer(std::move(*store), std::move(folder), std::string(device),
                                                          std::move(options));
    if (!opened) throw std::runtime_error(opened.error().message());
    return std::move(*opened);
  }
  // What a replay of the library gives, with no cache at all.
  std::string replayed() const { return dump_of(open({}, nullptr, false).engine); }

  static constexpr std::string_view kTheirs = "0190a000-0000-7000-8000-0000000000aa";

 private:
  testing::TempDir dir_;
  testing::LibraryWriter writer_;
};

model::ItemId id_of(std::string_view text) {
  auto id = model::ItemId::parse(text);
  if (!id) throw std::runtime_error("bad id");
  return *id;
}

std::string title_in(const Engine& engine, const model::ItemId& id) {
  auto item = engine.store().get_item(id);
  if (!item || !*item) return "(none)";
  return (*item)->title;
}

TEST(SharedProjection, ServersSeeEachOthersWritesAtTheirNextCatchUp) {
  SharedLibrary library;
  Engine::Opened first = library.open("mine-1");
  Engine::Opened second = library.open("mine-2");
  EXPECT_TRUE(first.engine.shares_projection());
  EXPECT_EQ(first.engine.cache_use(), CacheUse::Missing);
  EXPECT_EQ(second.engine.cache_use(), CacheUse::Loaded);
  EXPECT_EQ(second.report.counts.ops, first.report.counts.ops);
  (void)dump_of(second.engine);  // builds the second server's search copy before the first writes

  NewItem item;
  item.title = "tea of ours";
  auto created = first.engine.create_item(item);
  ASSERT_TRUE(created);
  auto caught = second.engine.catch_up();
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->counts.ops, 0u) << "the first server applied its line already";
  EXPECT_EQ(title_in(second.engine, *created), "tea of ours");
  EXPECT_EQ(dump_of(second.engine), dump_of(first.engine));
  ASSERT_TRUE(second.engine.update_item(*created, ItemPatch().title("tea, changed")));
  ASSERT_TRUE(first.engine.catch_up());
  EXPECT_EQ(title_in(first.engine, *created), "tea, changed");

  const std::string replayed = library.replayed();
  EXPECT_EQ(dump_of(first.engine), replayed);
  EXPECT_EQ(dump_of(second.engine), replayed);
  // Each line was applied once, by whichever server read it first, and counted once.
  Engine::Opened third = library.open();
  EXPECT_EQ(third.engine.cache_use(), CacheUse::Loaded);
  EXPECT_EQ(third.report.counts.ops, 3u);
}

// A change stamped ahead of this machine's clock, which another server applied: a write made after
// it must still win over it, as it would had this server read it itself.
TEST(SharedProjection, AWriteAfterAnotherServersCatchUpIsNewerThanWhatThatServerRead) {
  SharedLibrary library;
  Engine::Opened ours = library.open("mine-1");
  Engine::Opened other = library.open("mine-2");
  library.writer().append_ops("dev-a", "000001.jsonl",
                              {testing::make_set("dev-a", 2, kNowMs + 3'600'000, 0, "item",
                                                 SharedLibrary::kTheirs, {{"title", Value(std::string("ahead"))}})});
  ASSERT_TRUE(other.engine.catch_up());
  ASSERT_TRUE(ours.engine.catch_up());
  const model::ItemId theirs = id_of(SharedLibrary::kTheirs);
  ASSERT_TRUE(ours.engine.update_item(theirs, ItemPatch().title("ours")));
  ASSERT_TRUE(other.engine.catch_up());
  EXPECT_EQ(title_in(ours.engine, theirs), "ours");
  EXPECT_EQ(title_in(other.engine, theirs), "ours");
  EXPECT_EQ(dump_of(ours.engine), library.replayed());
}

// Lines under our device name that we did not write are a clone's, even when another server of this
// machine is the one that read them.
TEST(SharedProjection, ACloneReadByAnotherServerIsStillSeen) {
  SharedLibrary library;
  Engine::Opened ours = library.open("mine-1");
  Engine::Opened other = library.open("mine-2");
  NewItem item;
  item.title = "ours";
  ASSERT_TRUE(ours.engine.create_item(item));
  const auto segments = library.writer().segments_of("mine-1");
  ASSERT_FALSE(segments.empty());
  library.writer().append_ops("mine-1", segments.back(),
                              {testing::make_set("mine-1", 99, kNowMs, 0, "item", SharedLibrary::kTheirs,
                                                 {{"title", Value(std::string("clone"))}})});
  ASSERT_TRUE(other.engine.catch_up());
  auto caught = ours.engine.catch_up();
  ASSERT_TRUE(caught);
  EXPECT_TRUE(caught->cloned);
  auto refused = ours.engine.create_item(item);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<DeviceCloned>());
}

// A catch-up that meets a damaged line leaves a projection that a replay might not give: the next
// start replays, and it gives the same rows.
TEST(SharedProjection, ADamagedFileMetWhileServingMakesTheNextStartReplay) {
  SharedLibrary library;
  Engine::Opened serving = library.open("mine-1");
  library.writer().append_raw("log/dev-a/000001.jsonl", "{broken\n");
  auto caught = serving.engine.catch_up();
  ASSERT_TRUE(caught);
  ASSERT_FALSE(caught->problems.empty());
  Engine::Opened next = library.open();
  EXPECT_NE(next.engine.cache_use(), CacheUse::Loaded);
  EXPECT_EQ(dump_of(next.engine), library.replayed());
}

// On any doubt about the place or the database, a server keeps a projection of its own, says why,
// and answers the same.
TEST(SharedProjection, AServerThatCannotShareKeepsItsOwnProjection) {
  const struct {
    const char* name;
    void (*lay_out)(const SharedLibrary&);
    SharedFallback::Reason reason;
    CacheUse use;
  } cases[] = {
      {"a folder others may write to",
       [](const SharedLibrary& library) {
         fs::create_directories(library.cache_folder());
         fs::permissions(library.cache_folder(), fs::perms::all);
       },
       SharedFallback::Reason::Refused, CacheUse::Refused},
      {"a link in the database's place",
       [](const SharedLibrary& library) {
         fs::create_directories(library.cache_folder());
         fs::permissions(library.cache_folder(), fs::perms::owner_all);
         fs::create_symlink(library.cache_folder() / "elsewhere.db", library.database());
       },
       SharedFallback::Reason::Refused, CacheUse::Refused},
      {"a link in the log's place",
       [](const SharedLibrary& library) {
         fs::create_directories(library.cache_folder());
         fs::permissions(library.cache_folder(), fs::perms::owner_all);
         fs::create_symlink(library.cache_folder() / "elsewhere.db", library.cache_folder() / "projection.db-wal");
       },
       SharedFallback::Reason::Refused, CacheUse::Refused},
      {"a file that is no database",
       [](const SharedLibrary& library) {
         fs::create_directories(library.cache_folder());
         fs::permissions(library.cache_folder(), fs::perms::owner_all);
         testing::write_text(library.database(), std::string(8192, 'x'));
         fs::permissions(library.database(), fs::perms::owner_read | fs::perms::owner_write);
       },
       SharedFallback::Reason::Failed, CacheUse::Missing},
  };
  for (const auto& c : cases) {
    SharedLibrary library;
    c.lay_out(library);
    Engine::Opened opened = library.open("mine-1");
    EXPECT_FALSE(opened.engine.shares_projection()) << c.name;
    ASSERT_TRUE(opened.engine.shared_fallback()) << c.name;
    EXPECT_EQ(opened.engine.shared_fallback()->reason, c.reason) << c.name;
    EXPECT_EQ(opened.engine.cache_use(), c.use) << c.name;
    EXPECT_FALSE(fs::exists(library.cache_folder() / "elsewhere.db")) << c.name;
    EXPECT_EQ(dump_of(opened.engine), library.replayed()) << c.name;
  }
}

// A sealed segment that matched its seal is not read again while its file keeps the identity it had
// then, and is the moment it changes.
TEST(SharedProjection, ASealedSegmentIsReadAgainOnlyWhenItsFileChanged) {
  SharedLibrary library;
  library.writer().append_ops("dev-a", "000002.jsonl",
                              {testing::make_set("dev-a", 2, 200, 0, "item", SharedLibrary::kTheirs,
                                                 {{"note", Value(std::string("two"))}})});
  library.writer().seal_all_but_last("dev-a");
  const std::string sealed = "log/dev-a/000001.jsonl";
  (void)library.open();
  // Times are compared at the file system's grain: the check must come well after the file's times.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto reads = std::make_shared<testing::CountingFolder::Reads>();
  EXPECT_EQ(library.open({}, reads).engine.cache_use(), CacheUse::Loaded);
  EXPECT_GT((*reads)[sealed], 0) << "checked once, and noted as matching";
  reads->clear();
  EXPECT_EQ(library.open({}, reads).engine.cache_use(), CacheUse::Loaded);
  EXPECT_EQ((*reads)[sealed], 0);

  // Another copy of the same size, its old time put back: only the change time tells.
  const auto time = fs::last_write_time(library.writer().root() / sealed);
  std::string bytes = library.writer().read_file(sealed);
  bytes[bytes.find("tea")] = 'T';
  library.writer().write_file(sealed, bytes);
  fs::last_write_time(library.writer().root() / sealed, time);
  reads->clear();
  Engine::Opened changed = library.open({}, reads);
  EXPECT_GT((*reads)[sealed], 0);
  EXPECT_EQ(changed.engine.cache_use(), CacheUse::Outdated);
  EXPECT_EQ(dump_of(changed.engine), library.replayed());
}

// Processes that start, write, catch up and end in any interleaving, each with its own device, leave
// the shared projection equal to a replay of what they wrote, and each of them sees it so.
TEST(SharedProjection, ManyProcessesInterleavingKeepItEqualToAReplay) {
  constexpr int kProcesses = 4;
  constexpr int kRounds = 12;
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    SharedLibrary library;
    const testing::TempDir marks;
    std::vector<pid_t> children;
    for (int process = 0; process < kProcesses; ++process) {
      const pid_t child = ::fork();
      if (child != 0) {
        children.push_back(child);
        continue;
      }
      int status = 0;
      try {
        std::mt19937_64 random(seed * 100 + static_cast<std::uint64_t>(process));
        const auto pick = [&](int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random); };
        const std::string device = "proc-" + std::to_string(process);
        auto opened = std::make_unique<Engine::Opened>(library.open(pick(4) == 0 ? "" : device));
        std::vector<model::ItemId> mine;
        std::uint64_t foreign_seq = 0;
        for (int round = 0; round < kRounds; ++round) {
          switch (pick(5)) {
            case 0: {  // a restart: the next start finds what the others left
              opened.reset();
              opened = std::make_unique<Engine::Opened>(library.open(pick(4) == 0 ? "" : device));
              break;
            }
            case 1: {  // another device of this user, whose lines arrive through the sync service
              const std::string other = "far-" + std::to_string(process);
              ++foreign_seq;
              library.writer().append_ops(other, "000001.jsonl",
                                          {testing::make_set(other, foreign_seq, 100 + static_cast<std::uint64_t>(pick(50)),
                                                             0, "item", SharedLibrary::kTheirs,
                                                             {{"note", Value("tea " + std::to_string(pick(9)))}})});
              break;
            }
            default: {
              if (!opened->engine.catch_up()) throw std::runtime_error("catch-up failed");
              if (opened->engine.read_only()) break;
              NewItem item;
              item.title = "tea " + device + " " + std::to_string(round);
              if (mine.empty() || pick(2) == 0) {
                auto created = opened->engine.create_item(item);
                if (!created) throw std::runtime_error(created.error().message());
                mine.push_back(*created);
              } else {
                const model::ItemId& id = mine[static_cast<std::size_t>(pick(static_cast<int>(mine.size())))];
                if (!opened->engine.update_item(id, ItemPatch().title(item.title))) throw std::runtime_error("update");
              }
            }
          }
        }
        // Once every process has written all it will, each catches up and tells what it sees.
        testing::write_text(marks.path() / ("done-" + std::to_string(process)), "");
        while (testing::names_in(marks.path()).size() < static_cast<std::size_t>(kProcesses)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!opened->engine.catch_up()) throw std::runtime_error("last catch-up failed");
        testing::write_text(marks.path() / ("seen-" + std::to_string(process)), dump_of(opened->engine));
      } catch (const std::exception& failure) {
        testing::write_text(marks.path() / ("failed-" + std::to_string(process)), failure.what());
        status = 1;
      }
      ::_exit(status);
    }
    for (pid_t child : children) {
      int status = 0;
      ::waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "seed " << seed;
    }
    for (const std::string& name : testing::names_in(marks.path())) {
      if (name.starts_with("failed-")) ADD_FAILURE() << name << ": " << testing::read_text(marks.path() / name);
    }
    const std::string replayed = library.replayed();
    for (int process = 0; process < kProcesses; ++process) {
      const fs::path seen = marks.path() / ("seen-" + std::to_string(process));
      if (!fs::exists(seen)) continue;
      EXPECT_EQ(testing::read_text(seen), replayed) << "seed " << seed << ", process " << process;
    }
    Engine::Opened after = library.open();
    EXPECT_EQ(after.engine.cache_use(), CacheUse::Loaded) << "seed " << seed;
    EXPECT_EQ(dump_of(after.engine), replayed) << "seed " << seed;
  }
}

// A damaged page is no file SQLite refuses to open: only the doctor's check of every byte finds it.
TEST(SharedProjection, TheDoctorFindsADamagedPage) {
  SharedLibrary library;
  (void)library.open("mine-1");
  ASSERT_FALSE(fs::exists(library.cache_folder() / "projection.db-wal")) << "the last connection moved the log in";
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(library.database().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* root = nullptr;
  sqlite3_prepare_v2(raw, "SELECT rootpage FROM sqlite_schema WHERE name = 'item'", -1, &root, nullptr);
  ASSERT_EQ(sqlite3_step(root), SQLITE_ROW);
  const auto page = sqlite3_column_int64(root, 0);
  sqlite3_finalize(root);
  sqlite3_close(raw);
  {
    std::fstream file(library.database(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((page - 1) * 4096);
    file.put('\xff');  // a page type that no b-tree page has
  }
  auto store = store::Store::open_in_memory();
  ASSERT_TRUE(store);
  auto looked = Engine::open_read_only(std::move(*store), std::make_unique<backends::LocalFolder>(library.writer().root()),
                                       {.cache = library.cache(), .check_every_byte = true});
  ASSERT_TRUE(looked);
  EXPECT_EQ(looked->engine.cache_use(), CacheUse::Damaged);
  EXPECT_FALSE(looked->engine.shares_projection());
  EXPECT_EQ(dump_of(looked->engine), library.replayed());
}

// Beside a projection in use, the library's cache file and its projections of other builds that no
// process has open go; those still open (their log beside them), and other libraries', stay.
TEST(SharedProjection, ItsUseRemovesWhatItSupersedes) {
  const testing::TempDir dir;
  const fs::path folder = dir.path() / "cache";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all);
  for (const char* name : {"projection-k.cache", "projection-k.cache.lock", "projection-k-b2.db", "projection-k-b1.db",
                           "projection-k-b0.db", "projection-k-b0.db-wal", "projection-k-b0.db-shm",
                           "projection-j-b1.db", "projection-j.cache"}) {
    testing::write_text(folder / name, "");
  }
  const ProjectionCache cache{folder, "projection-k.cache", "b2", "/library", "projection-k-b2.db"};
  EXPECT_EQ(remove_superseded_caches(cache), 2u);
  EXPECT_EQ(testing::names_in(folder),
            (std::vector<std::string>{"projection-j-b1.db", "projection-j.cache", "projection-k-b0.db",
                                      "projection-k-b0.db-shm", "projection-k-b0.db-wal", "projection-k-b2.db",
                                      "projection-k.cache.lock"}));
}

}  // namespace
}  // namespace elvarin::engine
