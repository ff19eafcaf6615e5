// The projection cache as the built program keeps it: written after a start, used by the next one,
// reported by the doctor, never written when the user turns it off.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/projection_cache_file.hpp"
#include "tests/app/child_process.hpp"
#include "tests/support/library_writer.hpp"

namespace elvarin::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCacheUsed = "Cache local : à jour, le prochain démarrage partira de lui.\n";

class ProjectionCacheFile : public ::testing::Test {
 protected:
  void SetUp() override {
    writer_.write_access(true, false);
    writer_.append_ops("app", "000001.jsonl",
                       {make_set("app", 1, 1000, 0, "item", "0190a000-0000-7000-8000-000000000001",
                                 {{"kind", sync::Value(std::string("task"))}, {"title", sync::Value(std::string("a"))},
                                  {"created_at", sync::Value(std::int64_t{1})},
                                  {"updated_at", sync::Value(std::int64_t{1})}})});
  }

  Finished run(std::string command, std::optional<std::string> turned_off = std::nullopt) {
    Launch launch{.args = {"--library", library_.path().string()},
                  .env = {{"HOME", home_.path().string()},
                          {"XDG_CACHE_HOME", std::nullopt},
                          {app::kNoCacheVariable, std::move(turned_off)}}};
    if (!command.empty()) launch.args.insert(launch.args.begin(), std::move(command));
    return run_elvarin_mcp(launch);
  }
  // The cache files of this HOME.
  std::vector<fs::path> caches() const {
    std::vector<fs::path> found;
    const fs::path folder = home_.path() / ".cache" / "elvarin";
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
    return found;
  }

  TempDir library_;
  TempDir home_;
  LibraryWriter writer_{library_.path()};
};

TEST_F(ProjectionCacheFile, AStartLeavesACacheThatOnlyTheUserCanReadAndTheNextStartUses) {
  EXPECT_NE(run("doctor").out.find("Cache local : absent"), std::string::npos);
  ASSERT_EQ(run("").status, 0);
  const auto files = caches();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files.front().filename().string().starts_with("projection-"));
  EXPECT_EQ(fs::status(files.front()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(files.front().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_NE(run("doctor").out.find(kCacheUsed), std::string::npos);
  EXPECT_EQ(run("").err, "elvarin-mcp : 1 opération(s) lue(s), lecture seule\n");
}

TEST_F(ProjectionCacheFile, TurnedOffNothingIsKeptOutsideTheLibrary) {
  ASSERT_EQ(run("", "1").status, 0);
  EXPECT_TRUE(caches().empty());
  EXPECT_NE(run("doctor", "1").out.find("Cache local : désactivé (ELVARIN_MCP_NO_CACHE)."), std::string::npos);
}

}  // namespace
}  // namespace elvarin::testing
