#include "harness/config_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.hpp"

namespace elvarin::harness {
namespace {

namespace fs = std::filesystem;
using elvarin::testing::names_in;
using elvarin::testing::read_text;
using elvarin::testing::TempDir;
using elvarin::testing::write_text;

// The first copy is of the user's file before any change: a later one never replaces it.
TEST(Backup, KeepsTheFirstCopyAndNamesLaterOnesApart) {
  TempDir dir;
  const fs::path config = dir.path() / "mcp.json";
  EXPECT_EQ(backup(config).value(), std::nullopt);

  write_text(config, "first");
  EXPECT_EQ(backup(config).value(), dir.path() / "mcp.json.avant-elvarin");
  write_text(config, "second");
  EXPECT_EQ(backup(config).value(), dir.path() / "mcp.json.avant-elvarin-2");
  write_text(config, "third");
  EXPECT_EQ(backup(config).value(), dir.path() / "mcp.json.avant-elvarin-3");
  EXPECT_EQ(read_text(dir.path() / "mcp.json.avant-elvarin"), "first");
  EXPECT_EQ(read_text(dir.path() / "mcp.json.avant-elvarin-2"), "second");
  EXPECT_EQ(read_text(dir.path() / "mcp.json.avant-elvarin-3"), "third");
}

TEST(Backup, FailedCopyIsAMessage) {
  TempDir dir;
  const fs::path config = dir.path() / "missing-folder" / "mcp.json";
  fs::create_directories(config);  // a folder cannot be copied as a file
  const auto copy = backup(config);
  ASSERT_FALSE(copy.has_value());
  EXPECT_TRUE(copy.error().starts_with("copie de sécurité impossible : ")) << copy.error();
}

TEST(WriteConfig, CreatesFoldersAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path config = dir.path() / ".codeium" / "windsurf" / "mcp_config.json";
  ASSERT_TRUE(write_config(config, "{}\n").has_value());
  EXPECT_EQ(read_text(config), "{}\n");
  EXPECT_EQ(names_in(config.parent_path()), std::vector<std::string>{"mcp_config.json"});
}

TEST(WriteConfig, KeepsThePermissionsOfTheReplacedFile) {
  TempDir dir;
  const fs::path config = dir.path() / "settings.json";
  write_text(config, R"({"apiKey": "secret"})");
  fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_config(config, "{}\n").has_value());
  EXPECT_EQ(fs::status(config).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_text(config), "{}\n");
}

TEST(WriteConfig, FailuresAreMessagesAndLeaveTheOldFile) {
  TempDir dir;
  write_text(dir.path() / "blocker", "");
  const auto no_folder = write_config(dir.path() / "blocker" / "mcp.json", "{}");
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_TRUE(no_folder.error().starts_with("création du dossier impossible : ")) << no_folder.error();

  const fs::path occupied = dir.path() / "config.toml";
  fs::create_directories(occupied / "content");  // a folder cannot be replaced by the file
  const auto no_rename = write_config(occupied, "x");
  ASSERT_FALSE(no_rename.has_value());
  EXPECT_TRUE(no_rename.error().starts_with("écriture impossible : ")) << no_rename.error();
  EXPECT_TRUE(fs::exists(occupied / "content"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"blocker", "config.toml"}));
}

// A dotfiles manager's link stays a link, and the change lands in its target, relative links read from
// the link's own folder, through a chain of links too.
TEST(WriteConfig, FollowsLinksToTheFileTheyName) {
  TempDir dir;
  const fs::path dotfiles = dir.path() / "dotfiles";
  write_text(dotfiles / "mcp.json", "old");
  fs::create_directories(dir.path() / "home" / ".cursor");
  const fs::path relative = dir.path() / "home" / ".cursor" / "mcp.json";
  fs::create_symlink("../../dotfiles/mcp.json", relative);
  const fs::path chained = dir.path() / "home" / "chained.json";
  fs::create_symlink(relative, chained);

  EXPECT_EQ(link_target(chained), dir.path() / "home" / ".cursor" / "../../dotfiles/mcp.json");
  EXPECT_EQ(link_target(dotfiles / "mcp.json"), dotfiles / "mcp.json");
  for (const fs::path& link : {relative, chained}) {
    ASSERT_TRUE(write_config(link, link.filename().string()).has_value()) << link;
    EXPECT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(read_text(dotfiles / "mcp.json"), link.filename().string()) << link;
  }
  EXPECT_EQ(names_in(dotfiles), std::vector<std::string>{"mcp.json"});
}

}  // namespace
}  // namespace elvarin::harness
