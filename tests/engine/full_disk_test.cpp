// Writes against a real full disk and a real read-only file system (a small tmpfs): the failed write
// is refused, reading goes on, and once the disk is usable again the next write lands and a fresh
// reader sees every write that was acknowledged, and none that was refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "backends/local_folder.hpp"
#include "tests/engine/engine_harness.hpp"
#include "tests/support/small_disk.hpp"

namespace elvarin::engine_test {
namespace {

namespace fs = std::filesystem;

// Big enough to need fresh pages of the file system, so that a full disk refuses it.
engine::NewItem big_task(std::string title) {
  engine::NewItem item = task(std::move(title));
  item.note = std::string(16384, 'n');
  return item;
}

TEST(FullDisk, ARefusedWriteLosesNothingAcknowledgedAndWritingResumesOnceTheDiskIsUsable) {
  testing::SmallDisk disk;
  if (disk.unavailable()) GTEST_SKIP() << *disk.unavailable();
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::function<void()> repair;
  };
  const Case cases[] = {
      {"full disk", [&] { disk.fill(); }, [&] { disk.free_space(); }},
      {"read-only file system", [&] { disk.remount_read_only(); }, [&] { disk.remount_writable(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path library = disk.path() / c.name;
    fs::create_directory(library);
    auto store = store::Store::open_in_memory();
    ASSERT_TRUE(store.has_value());
    auto opened = must(engine::Engine::open_as_writer(std::move(*store), std::make_unique<backends::LocalFolder>(library),
                                                      "mcp"));
    auto& engine = opened.engine;
    auto first = must(engine.create_item(big_task("acknowledged before")));

    c.spoil();
    auto refused = engine.create_item(big_task("refused"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is<sync::StorageError>()) << refused.error().message();
    EXPECT_TRUE(engine.catch_up().has_value()) << "reading goes on";
    c.repair();

    auto later = must(engine.create_item(big_task("acknowledged after")));
    auto fresh_store = store::Store::open_in_memory();
    ASSERT_TRUE(fresh_store.has_value());
    auto reader = must(engine::Engine::open_read_only(std::move(*fresh_store),
                                                      std::make_unique<backends::LocalFolder>(library)));
    EXPECT_EQ(item_of(reader.engine, first).title, "acknowledged before");
    EXPECT_EQ(item_of(reader.engine, later).title, "acknowledged after");
    EXPECT_EQ(reader.report.counts.ops, 2u) << "the refused write is nowhere";
    EXPECT_TRUE(reader.report.problems.empty());
  }
}

}  // namespace
}  // namespace elvarin::engine_test
