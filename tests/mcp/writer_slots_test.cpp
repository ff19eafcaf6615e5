/*
 * Checks how a server claims a numbered writer slot for a library by holding a lock file, and how
 * the device name follows from the slot number. The lock file's name is built from a key hashed
 * from the library path, so two spellings of one folder compete for the same slots. The fixture
 * keeps locks and library inside one scratch folder and passes a fixed host name, while the last
 * test goes through the environment instead. A slot stays taken as long as its holder object
 * lives, so the tests keep or destroy holders on purpose.
 */
#include "mcp/writer_slots.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mcp/device_names.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scoped_env.hpp"

namespace elvarin::mcp {
namespace {

namespace fs = std::filesystem;

using elvarin::testing::ScopedEnv;
using elvarin::testing::TempDir;
using elvarin::testing::write_text;

TEST(LockFolder, UnderHomeElseTheTemporaryFolder) {
  ScopedEnv env;
  env.set("HOME", "/Users/someone");
  EXPECT_EQ(lock_folder(), fs::path("/Users/someone/Library/Application Support/Elvarin"));
  const fs::path fallback = fs::temp_directory_path() / "Library" / "Application Support" / "Elvarin";
  env.set("HOME", std::nullopt);
  EXPECT_EQ(lock_folder(), fallback);
  // An empty HOME counts as unset; used as it is, it would give a path relative to the working
  // folder.
  env.set("HOME", "");
  EXPECT_EQ(lock_folder(), fallback);
}

TEST(LibraryKey, HashesTheCanonicalPath) {
  TempDir scratch;
  const fs::path library = scratch.path() / "Library";
  fs::create_directory(library);
  fs::create_directory_symlink(library, scratch.path() / "link");

  const std::string key = library_key(library);
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(library_key(library.string() + "/"), key);
  EXPECT_EQ(library_key(scratch.path() / "link"), key);
  // The trailing slash, the link and the ".." detour are all resolved before hashing, so the key
  // depends on the folder and not on how it was typed.
  EXPECT_EQ(library_key(scratch.path() / "Library" / ".." / "Library"), key);
}

TEST(LibraryKey, PathThatCannotBeMadeCanonicalIsHashedAsTyped) {
  // Pinned values also catch a change of the hash itself. A different key would mean different
  // lock file names, and servers using the old and new names would no longer exclude each other.
  EXPECT_EQ(library_key("/nonexistent-elvarin/library"), "8301d5ea7d7885e9");
  // an invalid byte hashes as U+FFFD
  EXPECT_EQ(library_key("/nonexistent-elvarin/\xff"), "bf2af725f59dc823");
}

class WriterSlots : public ::testing::Test {
 protected:
  // Only the library is created here. The lock folder and its parent "locks" do not exist yet, so
  // taking the first slot has to create both.
  WriterSlots() { fs::create_directory(library()); }
  fs::path folder() const { return scratch_.path() / "locks" / "Elvarin"; }
  fs::path library() const { return scratch_.path() / "library"; }
  std::optional<WriterSlot> take(const fs::path& library) { return take_writer_slot_in(folder(), library, "Mac"); }

 private:
  TempDir scratch_;
};

TEST_F(WriterSlots, EachHolderGetsTheNextSlotUntilEightAreHeld) {
  std::vector<WriterSlot> held;
  for (int slot = 1; slot <= kWriterSlots; ++slot) {
    std::optional<WriterSlot> taken = take(library());
    ASSERT_TRUE(taken.has_value()) << "slot " << slot;
    EXPECT_EQ(taken->device(), device_name("Mac", slot));
    held.push_back(std::move(*taken));
  }
  EXPECT_FALSE(take(library()).has_value());
  // Slot numbers in file names start at 1, so the eighth holder's file ends in "-8.lock".
  EXPECT_TRUE(fs::exists(folder() / ("elvarin-mcp-" + library_key(library()) + "-8.lock")));

  // Index 2 is slot 3. The vector closes the gap by move-assigning slots 4 to 8 one place down, so
  // this also relies on move assignment giving up exactly one lock.
  held.erase(held.begin() + 2);  // releases slot 3
  const std::optional<WriterSlot> again = take(library());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->device(), "mcp-Mac-3");
}

TEST_F(WriterSlots, MovedSlotKeepsItsLock) {
  std::optional<WriterSlot> first = take(library());
  ASSERT_TRUE(first.has_value());
  WriterSlot moved = std::move(*first);
  // Destroys the moved-from holder. It must not release the lock, or the next take would get slot
  // 1 again and two holders would share a device name.
  first.reset();
  const std::optional<WriterSlot> second = take(library());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->device(), "mcp-Mac-2");
  EXPECT_EQ(moved.device(), "mcp-Mac");
}

TEST_F(WriterSlots, LinkAndTrailingSlashShareTheLockFiles) {
  const fs::path link = library().parent_path() / "link";
  fs::create_directory_symlink(library(), link);
  const std::optional<WriterSlot> direct = take(library());
  const std::optional<WriterSlot> through_link = take(link);
  const std::optional<WriterSlot> with_slash = take(library().string() + "/");
  // The three slots are held at once, so the numbers 1, 2 and 3 prove one shared set of lock
  // files. A spelling with its own key would start again at "mcp-Mac".
  ASSERT_TRUE(direct && through_link && with_slash);
  EXPECT_EQ(direct->device(), "mcp-Mac");
  EXPECT_EQ(through_link->device(), "mcp-Mac-2");
  EXPECT_EQ(with_slash->device(), "mcp-Mac-3");
}

TEST_F(WriterSlots, LockFileLeftBehindIsReusedAsItIs) {
  { const std::optional<WriterSlot> earlier = take(library()); }
  const fs::path lock = folder() / ("elvarin-mcp-" + library_key(library()) + "-1.lock");
  write_text(lock, "left by an old server");

  const std::optional<WriterSlot> slot = take(library());
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->device(), "mcp-Mac");
  // An unchanged size shows that taking the slot did not truncate the file. Only the lock decides
  // whether a slot is free, not the file's existence or content.
  EXPECT_EQ(fs::file_size(lock), std::string_view("left by an old server").size());
}

TEST_F(WriterSlots, NoSlotWhenTheLockFolderCannotBeCreated) {
  // A regular file cannot be a parent folder, so creating the lock folder fails and the caller
  // gets an empty optional.
  const fs::path blocker = library() / "file";
  write_text(blocker, "");
  EXPECT_FALSE(take_writer_slot_in(blocker / "Elvarin", library(), "Mac").has_value());
}

TEST_F(WriterSlots, TakeWriterSlotUsesTheHomeFolderAndHostName) {
  ScopedEnv env;
  const fs::path home = library().parent_path() / "home";
  env.set("HOME", home.string());
  // The device name keeps only the part before the dot: "Studio.local" becomes "mcp-Studio", with
  // no number for slot 1.
  env.set("HOSTNAME", "Studio.local");
  const std::optional<WriterSlot> slot = take_writer_slot(library());
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->device(), "mcp-Studio");
  EXPECT_TRUE(fs::exists(home / "Library" / "Application Support" / "Elvarin" /
                         ("elvarin-mcp-" + library_key(library()) + "-1.lock")));
}

}  // namespace
}  // namespace elvarin::mcp
