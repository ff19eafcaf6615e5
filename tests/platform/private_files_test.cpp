#include "platform/private_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/files.hpp"

namespace elvarin::platform {
namespace {

namespace fs = std::filesystem;
using elvarin::testing::TempDir;
using elvarin::testing::write_text;

constexpr uid_t kNobody = 65534;

// Only root can give a file to another user; elsewhere those rows are skipped.
bool can_chown() { return ::geteuid() == 0; }

TEST(PrivateFolder, OpensOnlyARealFolderOfTheUserThatNobodyElseMayWriteTo) {
  const struct {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& elsewhere)> lay_out;
    bool create;
    std::optional<NotPrivate> refused;
    bool needs_chown = false;
  } cases[] = {
      {"missing", [](const fs::path&, const fs::path&) {}, false, NotPrivate::Missing},
      {"missing, created", [](const fs::path&, const fs::path&) {}, true, std::nullopt},
      {"ours 0700", [](const fs::path& f, const fs::path&) { fs::create_directory(f); }, false, std::nullopt},
      {"ours 0755", [](const fs::path& f, const fs::path&) { fs::create_directory(f); fs::permissions(f, fs::perms(0755)); },
       false, std::nullopt},
      {"open to all", [](const fs::path& f, const fs::path&) { fs::create_directory(f); fs::permissions(f, fs::perms(0777)); },
       true, NotPrivate::OthersMayWrite},
      {"group may write", [](const fs::path& f, const fs::path&) { fs::create_directory(f); fs::permissions(f, fs::perms(0770)); },
       false, NotPrivate::OthersMayWrite},
      {"a link to a folder of ours", [](const fs::path& f, const fs::path& e) { fs::create_symlink(e, f); }, true,
       NotPrivate::Link},
      {"a dangling link", [](const fs::path& f, const fs::path& e) { fs::create_symlink(e / "none", f); }, true,
       NotPrivate::Link},
      {"a file", [](const fs::path& f, const fs::path&) { write_text(f, "x"); }, true, NotPrivate::WrongKind},
      {"another user's", [](const fs::path& f, const fs::path&) { fs::create_directory(f); (void)::chown(f.c_str(), kNobody, kNobody); },
       true, NotPrivate::OtherOwner, true},
  };
  for (const auto& c : cases) {
    if (c.needs_chown && !can_chown()) continue;
    const TempDir dir;
    const fs::path folder = dir.path() / "elvarin";
    const fs::path elsewhere = dir.path() / "docs";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms(0755));
    c.lay_out(folder, elsewhere);
    auto opened = open_private_folder(folder, c.create);
    EXPECT_EQ(opened.has_value(), !c.refused.has_value()) << c.name;
    if (!opened && c.refused) {
      EXPECT_EQ(opened.error().reason, *c.refused) << c.name;
    }
    // A refused folder, or the one a link leads to, is left as it was.
    EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms(0755)) << c.name;
    if (opened && c.create) {
      EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << c.name;
    }
  }
}

TEST(PrivateFolder, NarrowsAFolderOfOursThatOthersMayReadWhenAskedToCreate) {
  const TempDir dir;
  const fs::path folder = dir.path() / "elvarin";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms(0755));
  ASSERT_TRUE(open_private_folder(folder, true).has_value());
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
}

TEST(PrivateFile, OpensOnlyARegularFileOfTheUserThatNobodyElseMayWrite) {
  const struct {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& elsewhere)> lay_out;
    std::optional<NotPrivate> refused;
    bool needs_chown = false;
  } cases[] = {
      {"ours", [](const fs::path& f, const fs::path&) { write_text(f, "cache"); }, std::nullopt},
      {"missing", [](const fs::path&, const fs::path&) {}, NotPrivate::Missing},
      {"a link to a file of ours", [](const fs::path& f, const fs::path& e) { fs::create_symlink(e, f); }, NotPrivate::Link},
      {"a folder", [](const fs::path& f, const fs::path&) { fs::create_directory(f); }, NotPrivate::WrongKind},
      // Opened without waiting for a writer: a FIFO must not hang the start.
      {"a FIFO", [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, NotPrivate::WrongKind},
      {"writable by others", [](const fs::path& f, const fs::path&) { write_text(f, "x"); fs::permissions(f, fs::perms(0666)); },
       NotPrivate::OthersMayWrite},
      {"another user's", [](const fs::path& f, const fs::path&) { write_text(f, "x"); (void)::chown(f.c_str(), kNobody, kNobody); },
       NotPrivate::OtherOwner, true},
  };
  for (const auto& c : cases) {
    if (c.needs_chown && !can_chown()) continue;
    const TempDir dir;
    write_text(dir.path() / "notes.txt", "mine");
    fs::permissions(dir.path() / "notes.txt", fs::perms(0600));
    c.lay_out(dir.path() / "projection.cache", dir.path() / "notes.txt");
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    auto opened = open_private_file(folder.get(), "projection.cache");
    EXPECT_EQ(opened.has_value(), !c.refused.has_value()) << c.name;
    if (!opened && c.refused) {
      EXPECT_EQ(opened.error().reason, *c.refused) << c.name;
    }
    if (opened) {
      EXPECT_EQ(opened->size, 5u) << c.name;
    }
  }
}

TEST(PrivateLockFile, IsCreatedOrOpenedOnlyAsARegularFileOfTheUserAndNeverThroughALink) {
  const struct {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& elsewhere)> lay_out;
    std::optional<NotPrivate> refused;
  } cases[] = {
      {"missing, created", [](const fs::path&, const fs::path&) {}, std::nullopt},
      {"ours", [](const fs::path& f, const fs::path&) { write_text(f, "kept"); }, std::nullopt},
      {"a link to a file of ours", [](const fs::path& f, const fs::path& e) { fs::create_symlink(e, f); }, NotPrivate::Link},
      {"a link to a file not made yet",
       [](const fs::path& f, const fs::path& e) { fs::create_symlink(e.string() + ".new", f); }, NotPrivate::Link},
      {"a FIFO", [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, NotPrivate::WrongKind},
      {"writable by others", [](const fs::path& f, const fs::path&) { write_text(f, "x"); fs::permissions(f, fs::perms(0666)); },
       NotPrivate::OthersMayWrite},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const fs::path file = dir.path() / "projection.lock";
    const fs::path elsewhere = dir.path() / "notes.txt";
    write_text(elsewhere, "mine");
    fs::permissions(elsewhere, fs::perms(0600));
    c.lay_out(file, elsewhere);
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    auto opened = open_or_create_private_file(folder.get(), "projection.lock");
    EXPECT_EQ(opened.has_value(), !c.refused.has_value()) << c.name;
    if (!opened && c.refused) {
      EXPECT_EQ(opened.error().reason, *c.refused) << c.name;
    }
    if (opened) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << c.name;
      EXPECT_EQ(fs::status(file).permissions() & fs::perms(022), fs::perms::none) << c.name;
    }
    EXPECT_EQ(elvarin::testing::read_text(elsewhere), "mine") << c.name;
    EXPECT_FALSE(fs::exists(elsewhere.string() + ".new")) << c.name;
  }
}

}  // namespace
}  // namespace elvarin::platform
