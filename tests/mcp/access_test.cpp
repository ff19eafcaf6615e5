#include "mcp/access.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/mcp/test_env.hpp"

namespace elvarin::mcp {
namespace {

namespace fs = std::filesystem;
using Reason = McpDenied::Reason;

using elvarin::testing::ScopedEnv;
using elvarin::testing::ScratchDir;

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct AccessCase {
  const char* content;
  std::optional<Reason> denied;  // nothing: granted
  bool write = false;
};

TEST(ResolveMcpAccess, DecidesFromTheAccessFile) {
  const std::vector<AccessCase> cases = {
      {R"({"enabled": true})", std::nullopt, false},
      {R"({"enabled": true, "write": true})", std::nullopt, true},
      {R"({"version": 4294967295, "enabled": true, "write": false})", std::nullopt, false},
      {R"({"version": 0, "enabled": true})", std::nullopt, false},
      {"\n {\"enabled\": true} \r\n\t", std::nullopt, false},
      // settings of a newer app are ignored, duplicates inside them included
      {R"({"enabled": true, "theme": {"a": 1, "a": 2}, "list": [null]})", std::nullopt, false},
      {R"({"enabled": false, "write": true})", Reason::NotEnabled},
      {R"({"write": true})", Reason::NotEnabled},
      {R"({})", Reason::NotEnabled},
      {R"({"enabled": "yes"})", Reason::Unreadable},
      {R"({"enabled": null})", Reason::Unreadable},
      {R"({"enabled": 1})", Reason::Unreadable},
      {R"({"enabled": true, "write": null})", Reason::Unreadable},
      {R"({"enabled": true, "write": "true"})", Reason::Unreadable},
      {R"({"version": null, "enabled": true})", Reason::Unreadable},
      {R"({"version": "1", "enabled": true})", Reason::Unreadable},
      {R"({"version": 1.0, "enabled": true})", Reason::Unreadable},
      {R"({"version": -1, "enabled": true})", Reason::Unreadable},
      {R"({"version": 4294967296, "enabled": true})", Reason::Unreadable},
      {R"({"enabled": true, "enabled": true})", Reason::Unreadable},
      {R"({"enabled": false, "enabled": true})", Reason::Unreadable},
      {R"({"note": 1, "enabled": true, "note": 2})", Reason::Unreadable},
      {R"({"enabled": true,})", Reason::Unreadable},
      {R"({"enabled": true} x)", Reason::Unreadable},
      {R"({"enabled": true}{})", Reason::Unreadable},
      {"", Reason::Unreadable},
      {"  \n", Reason::Unreadable},
      {"[true]", Reason::Unreadable},
      {"true", Reason::Unreadable},
      {"null", Reason::Unreadable},
      {"{\"enabled\": true, \"name\": \"\xff\"}", Reason::Unreadable},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.content);
    const AccessResult result = resolve_mcp_access(std::string_view(c.content));
    if (c.denied) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().reason, *c.denied);
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->write, c.write);
    }
  }
}

TEST(ResolveMcpAccess, NoContentIsNotEnabled) {
  const AccessResult result = resolve_mcp_access(std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().reason, Reason::NotEnabled);
}

TEST(McpDenied, TextsOfEachReason) {
  const McpDenied off{Reason::NotEnabled};
  EXPECT_EQ(off.code(), "not_enabled");
  EXPECT_EQ(off.agent_message(), "the user turned the MCP server off in Elvarin settings");
  EXPECT_EQ(off.french_text(),
            "le serveur MCP n'est pas activé : activez-le dans les réglages d'Elvarin (Automatisation)");
  const McpDenied broken{Reason::Unreadable};
  EXPECT_EQ(broken.code(), "unreadable");
  EXPECT_EQ(broken.agent_message(), "the access file of the library is unreadable");
  EXPECT_EQ(broken.french_text(),
            "la fiche d'accès du MCP est illisible : désactivez puis réactivez le MCP dans Elvarin");
}

TEST(CheckLibraryAccess, ReadsTheFileInTheLibraryEachTime) {
  ScratchDir library;
  const AccessResult missing = check_library_access(library.path());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().reason, Reason::NotEnabled);

  write_text(library.path() / kAccessFileName, R"({"version": 1, "enabled": true, "write": true})");
  const AccessResult granted = check_library_access(library.path());
  ASSERT_TRUE(granted.has_value());
  EXPECT_TRUE(granted->write);

  write_text(library.path() / kAccessFileName, R"({"enabled": true,})");
  const AccessResult broken = check_library_access(library.path());
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().reason, Reason::Unreadable);
}

TEST(CheckLibraryAccess, AFolderInPlaceOfTheFileIsNotEnabled) {
  ScratchDir library;
  fs::create_directory(library.path() / kAccessFileName);
  const AccessResult result = check_library_access(library.path());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().reason, Reason::NotEnabled);
}

TEST(CleanHostName, KeepsOnlyWhatADeviceNameAllows) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My Mac.local", "My-Mac"},
      {"  MacBook-Pro \n", "MacBook-Pro"},
      {"host.example.com", "host"},
      {"Build_Box", "Build_Box"},
      {"--edge--", "edge"},
      {"mac--pro", "mac--pro"},
      {"Élodie’s Mac", "lodie-s-Mac"},
      {"Mac\u00a0Book", "Mac-Book"},
      {"\u00a0 Studio \u3000", "Studio"},
      {"@@@", ""},
      {".local", ""},
      {"", ""},
      {std::string(40, 'a'), std::string(32, 'a')},
      {"-" + std::string(40, 'b'), std::string(32, 'b')},
  };
  for (const auto& [raw, cleaned] : cases) {
    EXPECT_EQ(clean_host_name(raw), cleaned) << raw;
  }
}

TEST(DeviceName, SlotOneIsThePrefixAlone) {
  EXPECT_EQ(device_name("MacBook-Pro", 1), "mcp-MacBook-Pro");
  EXPECT_EQ(device_name("MacBook-Pro", 3), "mcp-MacBook-Pro-3");
  EXPECT_EQ(device_name("", 1), "mcp");
  EXPECT_EQ(device_name("", 2), "mcp-2");
}

TEST(HostName, FirstUsableVariableWins) {
  ScopedEnv env;
  env.set("HOSTNAME", "My Mac.local");
  env.set("COMPUTERNAME", "Other");
  EXPECT_EQ(host_name(), "My-Mac");

  env.set("HOSTNAME", " \t ");
  EXPECT_EQ(host_name(), "Other");

  env.set("COMPUTERNAME", "Bad\xff");
  env.set("HOST", "Desk");
  EXPECT_EQ(host_name(), "Desk");
}

TEST(HostName, FallsBackToTheHostnameCommand) {
  ScratchDir bin;
  ScopedEnv env;
  for (const char* name : {"HOSTNAME", "COMPUTERNAME", "HOST"}) env.set(name, std::nullopt);
  env.set("PATH", bin.path().string());
  EXPECT_EQ(host_name(), "") << "no hostname command on PATH";

  const fs::path script = bin.path() / "hostname";
  write_text(script, "#!/bin/sh\necho 'Fake Host.lan'\nexit 3\n");
  fs::permissions(script, fs::perms::owner_all);
  EXPECT_EQ(host_name(), "Fake-Host");
}

TEST(LockFolder, UnderHomeElseTheTemporaryFolder) {
  ScopedEnv env;
  env.set("HOME", "/Users/someone");
  EXPECT_EQ(lock_folder(), fs::path("/Users/someone/Library/Application Support/Elvarin"));
  const fs::path fallback = fs::temp_directory_path() / "Library" / "Application Support" / "Elvarin";
  env.set("HOME", std::nullopt);
  EXPECT_EQ(lock_folder(), fallback);
  env.set("HOME", "");
  EXPECT_EQ(lock_folder(), fallback);
}

TEST(LibraryKey, HashesTheCanonicalPath) {
  ScratchDir scratch;
  const fs::path library = scratch.path() / "Library";
  fs::create_directory(library);
  fs::create_directory_symlink(library, scratch.path() / "link");

  const std::string key = library_key(library);
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(library_key(library.string() + "/"), key);
  EXPECT_EQ(library_key(scratch.path() / "link"), key);
  EXPECT_EQ(library_key(scratch.path() / "Library" / ".." / "Library"), key);
}

TEST(LibraryKey, PathThatCannotBeMadeCanonicalIsHashedAsTyped) {
  EXPECT_EQ(library_key("/nonexistent-elvarin/library"), "8301d5ea7d7885e9");
  // an invalid byte hashes as U+FFFD
  EXPECT_EQ(library_key("/nonexistent-elvarin/\xff"), "bf2af725f59dc823");
}

class WriterSlots : public ::testing::Test {
 protected:
  WriterSlots() { fs::create_directory(library()); }
  fs::path folder() const { return scratch_.path() / "locks" / "Elvarin"; }
  fs::path library() const { return scratch_.path() / "library"; }
  std::optional<WriterSlot> take(const fs::path& library) { return take_writer_slot_in(folder(), library, "Mac"); }

 private:
  ScratchDir scratch_;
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
  EXPECT_TRUE(fs::exists(folder() / ("elvarin-mcp-" + library_key(library()) + "-8.lock")));

  held.erase(held.begin() + 2);  // releases slot 3
  const std::optional<WriterSlot> again = take(library());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->device(), "mcp-Mac-3");
}

TEST_F(WriterSlots, MovedSlotKeepsItsLock) {
  std::optional<WriterSlot> first = take(library());
  ASSERT_TRUE(first.has_value());
  WriterSlot moved = std::move(*first);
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
  EXPECT_EQ(fs::file_size(lock), std::string_view("left by an old server").size());
}

TEST_F(WriterSlots, NoSlotWhenTheLockFolderCannotBeCreated) {
  const fs::path blocker = library() / "file";
  write_text(blocker, "");
  EXPECT_FALSE(take_writer_slot_in(blocker / "Elvarin", library(), "Mac").has_value());
}

TEST_F(WriterSlots, TakeWriterSlotUsesTheHomeFolderAndHostName) {
  ScopedEnv env;
  const fs::path home = library().parent_path() / "home";
  env.set("HOME", home.string());
  env.set("HOSTNAME", "Studio.local");
  const std::optional<WriterSlot> slot = take_writer_slot(library());
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->device(), "mcp-Studio");
  EXPECT_TRUE(fs::exists(home / "Library" / "Application Support" / "Elvarin" /
                         ("elvarin-mcp-" + library_key(library()) + "-1.lock")));
}

}  // namespace
}  // namespace elvarin::mcp
