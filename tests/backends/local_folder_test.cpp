#include "backends/local_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <optional>

#include "tests/support/files.hpp"

namespace elvarin::backends {
namespace {

namespace fs = std::filesystem;
using sync::StorageError;

class LocalFolderTest : public ::testing::Test {
 protected:
  LocalFolderTest() { fs::create_directory(root_); }

  void put(const fs::path& relative, std::string_view content) const { elvarin::testing::write_text(root_ / relative, content); }
  std::string content_of(const fs::path& relative) const { return elvarin::testing::read_text(root_ / relative); }

  LocalFolder folder() const { return LocalFolder(root_); }

  elvarin::testing::TempDir scratch_;
  const fs::path base_ = scratch_.path();
  const fs::path root_ = base_ / "library";
};

template <typename Result>
std::optional<StorageError::Kind> error_kind(const Result& result) {
  if (result) return std::nullopt;
  return result.error().kind;
}

TEST_F(LocalFolderTest, ListsEveryEntrySortedByBytes) {
  for (const char* name : {"log/a/000002.jsonl", "log/a/.000003.jsonl.icloud", "log/a/000001.jsonl",
                           "log/a/.a.json.tmp-12", "log/a/nested/x", "log/a/Zeta"}) {
    put(name, "x");
  }
  auto names = folder().list("log/a");
  ASSERT_TRUE(names.has_value()) << names.error().message();
  EXPECT_EQ(*names, (std::vector<std::string>{".000003.jsonl.icloud", ".a.json.tmp-12", "000001.jsonl", "000002.jsonl",
                                              "Zeta", "nested"}));
}

TEST_F(LocalFolderTest, ListOfAnAbsentFolderIsEmptyAndOfAFileAnError) {
  auto absent = folder().list("snapshots");
  ASSERT_TRUE(absent.has_value());
  EXPECT_TRUE(absent->empty());

  put("devices/a.json", "{}");
  auto file = folder().list("devices/a.json");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().kind, StorageError::Kind::NotAFolder);
  EXPECT_EQ(file.error().message(), "not a folder: devices/a.json");
}

TEST_F(LocalFolderTest, ListReplacesNamesThatAreNotUtf8) {
  const std::string name = "caf\xE9.jsonl";
  if (!std::ofstream(root_ / name)) GTEST_SKIP() << "this file system refuses names that are not UTF-8";
  auto names = folder().list("");
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, std::vector<std::string>{"caf\xEF\xBF\xBD.jsonl"});
}

TEST_F(LocalFolderTest, ReadOfAMissingFileIsNotFoundWithTheCallersPath) {
  auto missing = folder().read("devices/x.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, StorageError::Kind::NotFound);
  EXPECT_EQ(missing.error().message(), "not found: devices/x.json");

  fs::create_directory(root_ / "devices");
  auto folder_read = folder().read("devices");
  ASSERT_FALSE(folder_read.has_value());
  EXPECT_EQ(folder_read.error().kind, StorageError::Kind::NotAFile);
  EXPECT_EQ(folder_read.error().message(), "not a file: devices");
}

TEST_F(LocalFolderTest, ReadFromReturnsTheRestOrNothing) {
  const std::string content = "line one\nline two\n";
  put("log/a/000001.jsonl", content);
  const struct {
    std::uint64_t offset;
    std::string expected;
  } cases[] = {
      {0, content},
      {9, "line two\n"},
      {content.size(), ""},
      {content.size() + 10, ""},
      {std::numeric_limits<std::uint64_t>::max(), ""},
  };
  for (const auto& c : cases) {
    auto rest = folder().read_from("log/a/000001.jsonl", c.offset);
    ASSERT_TRUE(rest.has_value()) << c.offset << ": " << rest.error().message();
    EXPECT_EQ(*rest, c.expected) << c.offset;
  }
  auto whole = folder().read("log/a/000001.jsonl");
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(*whole, content);
}

TEST_F(LocalFolderTest, ReadsAFileLargerThanTheFirstBuffer) {
  std::string big(300000, 'x');
  big[123456] = '\n';
  put("snapshots/big.json.zst", big);
  EXPECT_EQ(folder().read("snapshots/big.json.zst"), big);
}

TEST_F(LocalFolderTest, AppendCreatesFoldersAndAddsAtTheEnd) {
  ASSERT_TRUE(folder().append("log/a/000001.jsonl", "first\n").has_value());
  ASSERT_TRUE(folder().append("log/a/000001.jsonl", "second\n").has_value());
  ASSERT_TRUE(folder().append("log/a/000001.jsonl", "").has_value());
  EXPECT_EQ(content_of("log/a/000001.jsonl"), "first\nsecond\n");

  put("log/b", "a file where a folder is needed");
  auto blocked = folder().append("log/b/000001.jsonl", "x\n");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().kind, StorageError::Kind::NotFound);
  EXPECT_TRUE(blocked.error().text.starts_with("log/b/000001.jsonl")) << blocked.error().text;
}

TEST_F(LocalFolderTest, WriteAtomicReplacesTheWholeFileAndLeavesNoTemporary) {
  put("devices/a.json", "old content that is longer");
  ASSERT_TRUE(folder().write_atomic("devices/a.json", "new").has_value());
  ASSERT_TRUE(folder().write_atomic("devices/b.json", "created").has_value());
  EXPECT_EQ(content_of("devices/a.json"), "new");
  EXPECT_EQ(content_of("devices/b.json"), "created");
  EXPECT_EQ(folder().list("devices"), (std::vector<std::string>{"a.json", "b.json"}));
}

TEST_F(LocalFolderTest, FailedWriteAtomicKeepsTheTargetAndRemovesTheTemporary) {
  put("devices/a.json/inside", "a folder stands where the record goes");
  auto failed = folder().write_atomic("devices/a.json", "new");
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().kind, StorageError::Kind::NotFound);
  EXPECT_TRUE(failed.error().text.starts_with("devices/a.json")) << failed.error().text;
  EXPECT_EQ(folder().list("devices"), std::vector<std::string>{"a.json"});
  EXPECT_EQ(content_of("devices/a.json/inside"), "a folder stands where the record goes");
}

// A synced folder can hold links made by someone else: nothing is read or written through one that
// leads out of the library, wherever it sits on the path; links that stay inside work as usual.
TEST_F(LocalFolderTest, NothingGoesThroughASymbolicLinkLeadingOutOfTheLibrary) {
  fs::create_directories(base_ / "elsewhere");
  std::ofstream(base_ / "elsewhere" / "secret") << "private\n";
  put("log/a/000001.jsonl", "ours\n");
  fs::create_directory_symlink(base_ / "elsewhere", root_ / "log" / "out");
  fs::create_symlink(base_ / "elsewhere" / "secret", root_ / "log" / "a" / "000002.jsonl");
  fs::create_symlink("000001.jsonl", root_ / "log" / "a" / "000003.jsonl");
  fs::create_directory_symlink("a", root_ / "log" / "alias");
  fs::create_symlink("loop", root_ / "log" / "loop");
  fs::create_symlink(base_ / "elsewhere" / "new", root_ / "log" / "a" / "000004.jsonl");  // leads nowhere yet

  const struct {
    const char* path;
    std::optional<StorageError::Kind> read;
    std::optional<StorageError::Kind> append;
  } cases[] = {
      {"log/out/secret", StorageError::Kind::OutsideLibrary, StorageError::Kind::OutsideLibrary},
      {"log/out/new/000001.jsonl", StorageError::Kind::OutsideLibrary, StorageError::Kind::OutsideLibrary},
      {"log/a/000002.jsonl", StorageError::Kind::OutsideLibrary, StorageError::Kind::OutsideLibrary},
      {"log/a/000003.jsonl", std::nullopt, std::nullopt},
      {"log/alias/000001.jsonl", std::nullopt, std::nullopt},
      {"log/loop", StorageError::Kind::Io, StorageError::Kind::Io},
      {"log/a/000004.jsonl", StorageError::Kind::NotFound, StorageError::Kind::NotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_kind(folder().read(c.path)), c.read) << c.path;
    EXPECT_EQ(error_kind(folder().read_from(c.path, 1)), c.read) << c.path;
    // Only for what a read would read.
    EXPECT_EQ(folder().identity(c.path).has_value(), !c.read.has_value()) << c.path;
    EXPECT_EQ(error_kind(folder().append(c.path, "more\n")), c.append) << c.path;
  }
  EXPECT_EQ(folder().identity("log/a/000003.jsonl"), folder().identity("log/a/000001.jsonl"));
  EXPECT_EQ(error_kind(folder().list("log/out")), StorageError::Kind::OutsideLibrary);
  EXPECT_EQ(error_kind(folder().write_atomic("log/out/record.json", "x")), StorageError::Kind::OutsideLibrary);
  EXPECT_EQ(folder().list("log/alias").value(), folder().list("log/a").value());
  EXPECT_EQ(folder().read("log/out/secret").error().message(), "outside the library: log/out/secret");

  EXPECT_EQ(content_of("log/a/000001.jsonl"), "ours\nmore\nmore\n");
  std::ifstream secret(base_ / "elsewhere" / "secret");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "private\n");
  EXPECT_FALSE(fs::exists(base_ / "elsewhere" / "new"));
  EXPECT_FALSE(fs::exists(base_ / "elsewhere" / "record.json"));
}

// The library may be reached through a link of its own: that is where the user keeps it.
TEST_F(LocalFolderTest, ALinkToTheLibraryItselfIsTheLibrary) {
  put("log/a/000001.jsonl", "ours\n");
  fs::create_directory_symlink(root_, base_ / "shortcut");
  LocalFolder through_link(base_ / "shortcut");
  EXPECT_EQ(through_link.read("log/a/000001.jsonl").value(), "ours\n");
  fs::create_symlink("a", root_ / "log" / "b");
  EXPECT_EQ(through_link.list("log/b").value(), (std::vector<std::string>{"000001.jsonl"}));
}

// What would make a caller skip reading a file: it must change with the file and exist only for a
// file the backend can read.
TEST_F(LocalFolderTest, IdentityChangesWithTheFileAndExistsOnlyForAFile) {
  LocalFolder library = folder();
  EXPECT_TRUE(library.identities_trusted());
  ASSERT_TRUE(library.append("log/a/000001.jsonl", "first\n").has_value());
  const auto first = library.identity("log/a/000001.jsonl");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size, 6u);
  EXPECT_EQ(library.identity("log/a/000001.jsonl"), first);
  ASSERT_TRUE(library.append("log/a/000001.jsonl", "second\n").has_value());
  EXPECT_NE(library.identity("log/a/000001.jsonl"), first);
  for (const char* path : {"log/a/000002.jsonl", "log/a", "", "../library/log/a/000001.jsonl", "/tmp"}) {
    EXPECT_EQ(library.identity(path), std::nullopt) << path;
  }
  LocalFolder missing(base_ / "missing");
  EXPECT_FALSE(missing.identities_trusted());
}

TEST_F(LocalFolderTest, PathsLeavingTheLibraryAreRefusedBeforeAnythingIsTouched) {
  put("devices/a.json", "inside");
  for (const char* path : {"../outside", "log/../../outside", "..", "log/a/..", "/tmp/outside", "//outside"}) {
    const StorageError::Kind invalid = StorageError::Kind::InvalidPath;
    EXPECT_EQ(error_kind(folder().append(path, "x")), invalid) << path;
    EXPECT_EQ(error_kind(folder().write_atomic(path, "x")), invalid) << path;
    EXPECT_EQ(error_kind(folder().read(path)), invalid) << path;
    EXPECT_EQ(error_kind(folder().read_from(path, 0)), invalid) << path;
    EXPECT_EQ(error_kind(folder().list(path)), invalid) << path;
    auto read = folder().read(path);
    ASSERT_FALSE(read.has_value()) << path;
    EXPECT_EQ(read.error().message(), "invalid path: " + std::string(path));
  }
  EXPECT_FALSE(fs::exists(base_ / "outside"));
  EXPECT_EQ(folder().list(""), std::vector<std::string>{"devices"});
  EXPECT_EQ(content_of("devices/a.json"), "inside");
}

// The system reads a path only up to its first NUL byte: "..\0x" passes as one odd name and opens "..".
TEST_F(LocalFolderTest, PathsHoldingANulByteAreRefused) {
  using namespace std::string_view_literals;
  put("devices/a.json", "inside");
  for (std::string_view path : {"..\0"sv, "..\0x"sv, "devices/a.json\0"sv}) {
    const StorageError::Kind invalid = StorageError::Kind::InvalidPath;
    EXPECT_EQ(error_kind(folder().list(path)), invalid) << path;
    EXPECT_EQ(error_kind(folder().read(path)), invalid) << path;
    EXPECT_EQ(error_kind(folder().append(path, "x")), invalid) << path;
    EXPECT_EQ(error_kind(folder().write_atomic(path, "x")), invalid) << path;
  }
  EXPECT_EQ(content_of("devices/a.json"), "inside");
  EXPECT_EQ(folder().list(""), std::vector<std::string>{"devices"});
}

TEST_F(LocalFolderTest, DotComponentsStayInside) {
  put("devices/a.json", "inside");
  EXPECT_EQ(folder().read("./devices/a.json"), "inside");
  EXPECT_EQ(folder().read("devices/./a.json"), "inside");
  EXPECT_EQ(folder().list("."), std::vector<std::string>{"devices"});
}

TEST_F(LocalFolderTest, WriteAtomicNeedsAFileName) {
  for (const char* path : {"devices/", "devices/.", ""}) {
    EXPECT_EQ(error_kind(folder().write_atomic(path, "x")), StorageError::Kind::InvalidPath) << path;
  }
  EXPECT_EQ(folder().list(""), std::vector<std::string>{});
}

}  // namespace
}  // namespace elvarin::backends
