#include "platform/file_identity.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/file_system_kind.hpp"
#include "tests/support/files.hpp"

namespace elvarin::platform {
namespace {

namespace fs = std::filesystem;
using elvarin::testing::TempDir;
using elvarin::testing::write_text;

constexpr std::int64_t kSecond = 1'000'000'000;
// 2001-09-09, long settled.
constexpr std::int64_t kOldTime = 1'000'000'000 * kSecond;

void set_mtime(const fs::path& path, std::int64_t ns) {
  const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                             {.tv_sec = static_cast<time_t>(ns / kSecond), .tv_nsec = static_cast<long>(ns % kSecond)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void append_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// The system stamps a change with a clock that may lag the precise one by a tick: wait until the
// clock is clearly past the file's last change, so that the next one cannot carry the same ctime.
void wait_past_ctime(const fs::path& path) {
  const std::int64_t ctime = identity_of(path).value().ctime_ns;
  while (wall_clock_ns() < ctime + 50'000'000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(FileIdentity, ShowsEveryChangeThatKeepsOrRestoresWhatOthersCompare) {
  struct Case {
    const char* change;
    std::function<void(const fs::path&)> make;
    bool same;
  };
  const Case cases[] = {
      {"none", [](const fs::path&) {}, true},
      {"bytes appended", [](const fs::path& file) { append_text(file, "!"); }, false},
      // Same size and the old mtime put back (touch -m -d): only the ctime tells.
      {"same-size rewrite, mtime restored",
       [](const fs::path& file) {
         write_text(file, "SEALED");
         set_mtime(file, kOldTime);
       },
       false},
      // What an atomic replace or a sync service leaves: another file renamed over it.
      {"replaced by a file with the same bytes and mtime",
       [](const fs::path& file) {
         const fs::path other = file.parent_path() / "other";
         write_text(other, "sealed");
         set_mtime(other, kOldTime);
         fs::rename(other, file);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const TempDir dir;
    const fs::path file = dir.path() / "segment";
    write_text(file, "sealed");
    set_mtime(file, kOldTime);
    const auto before = identity_of(file);
    ASSERT_TRUE(before.has_value()) << before.error().message();
    EXPECT_EQ(before->size, 6u);
    EXPECT_EQ(before->mtime_ns, kOldTime);
    wait_past_ctime(file);
    c.make(file);
    const auto after = identity_of(file);
    ASSERT_TRUE(after.has_value()) << after.error().message();
    EXPECT_EQ(*after == *before, c.same);
  }
}

// A read through a link reads the target: so does the identity, and a change to the target shows.
TEST(FileIdentity, OfALinkIsItsTargets) {
  const TempDir dir;
  write_text(dir.path() / "target", "sealed");
  fs::create_symlink("target", dir.path() / "link");
  const auto through_link = identity_of(dir.path() / "link");
  ASSERT_TRUE(through_link.has_value());
  EXPECT_EQ(*through_link, identity_of(dir.path() / "target").value());
  append_text(dir.path() / "target", "!");
  EXPECT_NE(identity_of(dir.path() / "link").value(), *through_link);
}

TEST(FileIdentity, OnlyARegularFileHasOne) {
  const TempDir dir;
  fs::create_directory(dir.path() / "folder");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  fs::create_symlink("missing", dir.path() / "dangling");
  const struct {
    const char* name;
    std::errc error;
  } cases[] = {{"folder", std::errc::is_a_directory},
               {"pipe", std::errc::invalid_argument},
               {"missing", std::errc::no_such_file_or_directory},
               {"dangling", std::errc::no_such_file_or_directory}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto identity = identity_of(dir.path() / c.name);
    ASSERT_FALSE(identity.has_value());
    EXPECT_EQ(identity.error(), c.error);
  }
}

TEST(TimestampsSettled, OnlyWhenBothTimesLieAFullSecondBeforeTheMoment) {
  constexpr std::int64_t kNow = 1'700'000'000 * kSecond;
  const struct {
    const char* name;
    std::int64_t mtime_ns, ctime_ns;
    bool settled;
  } cases[] = {
      {"both long before", kNow - 60 * kSecond, kNow - 60 * kSecond, true},
      {"both just over a second before", kNow - kSecond - 1, kNow - kSecond - 1, true},
      {"exactly a second before", kNow - kSecond, kNow - 2 * kSecond, false},
      {"mtime within the second", kNow - kSecond / 2, kNow - 60 * kSecond, false},
      {"old mtime, recent ctime (mtime restored)", kNow - 60 * kSecond, kNow - kSecond / 2, false},
      {"mtime in the future", kNow + 60 * kSecond, kNow - 60 * kSecond, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(timestamps_settled(FileIdentity{.mtime_ns = c.mtime_ns, .ctime_ns = c.ctime_ns}, kNow), c.settled);
  }
}

// The clock and the file stamps agree: a file written after the clock was read has not settled.
TEST(TimestampsSettled, NotForAFileWrittenAfterTheClockWasRead) {
  const TempDir dir;
  const std::int64_t before = wall_clock_ns();
  write_text(dir.path() / "segment", "sealed");
  EXPECT_FALSE(timestamps_settled(identity_of(dir.path() / "segment").value(), before));
}

// A path that cannot be looked at is not vouched for.
TEST(FileSystemKind, TheTestFolderIsLocalAndAMissingPathUnknown) {
  const TempDir dir;
  EXPECT_EQ(file_system_kind(dir.path()), FileSystemKind::Local);
  EXPECT_EQ(file_system_kind(dir.path() / "missing"), FileSystemKind::Unknown);
  EXPECT_FALSE(trusts_file_identity(file_system_kind(dir.path() / "missing")));
}

}  // namespace
}  // namespace elvarin::platform
