#include "platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/support/files.hpp"

namespace elvarin::platform {
namespace {

namespace fs = std::filesystem;
using elvarin::testing::names_in;
using elvarin::testing::read_text;
using elvarin::testing::TempDir;
using elvarin::testing::write_text;

// The umask must not reduce permissions given on purpose: a configuration holding other servers'
// tokens keeps exactly its 0600.
TEST(ReplaceFile, GivesExactlyThePermissionsAskedForWhateverTheUmask) {
  const TempDir dir;
  const fs::path target = dir.path() / "config.json";
  write_text(target, "old");
  const mode_t previous = ::umask(077);
  for (const fs::perms permissions : {fs::perms::owner_read | fs::perms::owner_write,
                                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read}) {
    ASSERT_TRUE(replace_file(target, "new", permissions).has_value());
    EXPECT_EQ(fs::status(target).permissions(), permissions);
  }
  ::umask(previous);
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(ReplaceFile, AFailedStepLeavesTheTargetAndNoTemporary) {
  const TempDir dir;
  const fs::path target = dir.path() / "record.json";
  write_text(target, "old");
  // The last step fails: a file cannot be renamed over a folder that holds something.
  const fs::path folder_target = dir.path() / "folder";
  fs::create_directories(folder_target / "inside");
  const auto replaced = replace_file(folder_target, "new");
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder", "record.json"}));
  EXPECT_TRUE(fs::is_directory(folder_target / "inside"));

  const auto nowhere = replace_file(dir.path() / "missing" / "record.json", "new");
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_EQ(nowhere.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_text(target), "old");
}

// A link at the target is replaced, never written through: the file it pointed to keeps its bytes.
TEST(ReplaceFile, ReplacesALinkAtTheTargetInsteadOfFollowingIt) {
  const TempDir dir;
  write_text(dir.path() / "notes.txt", "mine");
  fs::create_symlink(dir.path() / "notes.txt", dir.path() / "cache");
  ASSERT_TRUE(replace_file(dir.path() / "cache", "image").has_value());
  EXPECT_FALSE(fs::is_symlink(dir.path() / "cache"));
  EXPECT_EQ(read_text(dir.path() / "cache"), "image");
  EXPECT_EQ(read_text(dir.path() / "notes.txt"), "mine");
}

TEST(ReplaceFileAt, AnAbandonedReplaceLeavesTheTargetAndNoTemporary) {
  const TempDir dir;
  write_text(dir.path() / "cache", "old");
  const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  const std::atomic<bool> abandon{true};
  const auto replaced = replace_file_at(folder.get(), "cache", std::string(3 << 20, 'x'), std::nullopt, &abandon);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error(), std::errc::operation_canceled);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"cache"});
  EXPECT_EQ(read_text(dir.path() / "cache"), "old");
}

// Where HOME is a file, no lock folder can be made under it; a missing folder under a writable one can.
TEST(CouldCreateFolder, OnlyBelowAWritableFolder) {
  TempDir dir;
  write_text(dir.path() / "home-file", "");
  fs::create_directories(dir.path() / "existing");
  const std::vector<std::pair<fs::path, bool>> cases = {
      {dir.path() / "existing", true},
      {dir.path() / "missing" / "Library" / "Elvarin", true},
      {dir.path() / "home-file" / "Library" / "Elvarin", false},
      {dir.path() / "home-file", false},
  };
  for (const auto& [folder, could] : cases) EXPECT_EQ(platform::could_create_folder(folder), could) << folder;
}

TEST(ReadExactly, FailsWhenTheFileEndsBefore) {
  const TempDir dir;
  write_text(dir.path() / "f", "0123456789");
  const UniqueFd fd(::open((dir.path() / "f").c_str(), O_RDONLY));
  std::string buffer(4, '\0');
  ASSERT_TRUE(read_exactly(fd.get(), 6, buffer.data(), buffer.size()).has_value());
  EXPECT_EQ(buffer, "6789");
  EXPECT_FALSE(read_exactly(fd.get(), 7, buffer.data(), buffer.size()).has_value());
}

TEST(AppendToFile, SaysWhenItCreatedTheFile) {
  const TempDir dir;
  const fs::path file = dir.path() / "000001.jsonl";
  EXPECT_EQ(append_to_file(file, "a\n"), Appended::Created);
  EXPECT_EQ(append_to_file(file, "b\n"), Appended::ToExisting);
  EXPECT_EQ(read_text(file), "a\nb\n");
  EXPECT_EQ(append_to_file(dir.path() / "missing" / "x", "a").error(), std::errc::no_such_file_or_directory);
}

TEST(ReadFile, FromAnOffsetToTheEnd) {
  const TempDir dir;
  const fs::path file = dir.path() / "segment";
  write_text(file, "0123456789");
  EXPECT_EQ(read_file(file).value(), "0123456789");
  EXPECT_EQ(read_file(file, 4).value(), "456789");
  EXPECT_EQ(read_file(file, 10).value(), "");
  EXPECT_EQ(read_file(file, 1000).value(), "");
  EXPECT_EQ(read_file(dir.path() / "missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_file(dir.path()).error(), std::errc::is_a_directory);
}

TEST(TryLockExclusive, ASecondOpenInThisProcessConflictsUntilTheFirstCloses) {
  const TempDir dir;
  const fs::path path = dir.path() / "slot.lock";
  auto first = open_lock_file(path);
  auto second = open_lock_file(path);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(try_lock_exclusive(*first), true);
  EXPECT_EQ(try_lock_exclusive(*second), false);
  first->reset();
  EXPECT_EQ(try_lock_exclusive(*second), true);
}

TEST(WaitUntilUnlocked, GivesUpAfterItsBoundWhileHeldAndKeepsNoLockOnceFree) {
  const TempDir dir;
  const fs::path path = dir.path() / "replay.lock";
  auto holder = open_lock_file(path);
  auto waiter = open_lock_file(path);
  ASSERT_TRUE(holder && waiter);
  ASSERT_EQ(try_lock_exclusive(*holder), true);
  EXPECT_EQ(wait_until_unlocked(*waiter, std::chrono::milliseconds(1)), false);
  holder->reset();
  EXPECT_EQ(wait_until_unlocked(*waiter, std::chrono::hours(1)), true);
  auto next = open_lock_file(path);
  ASSERT_TRUE(next);
  EXPECT_EQ(try_lock_exclusive(*next), true);
}

}  // namespace
}  // namespace elvarin::platform
