#include "harness/server_command.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/path_text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scoped_env.hpp"

namespace elvarin::harness {
namespace {

namespace fs = std::filesystem;
using elvarin::testing::ScopedEnv;
using elvarin::testing::TempDir;
using elvarin::testing::write_text;

TEST(RegisteredLibrary, FlagThenItsEqualsFormThenTheVariable) {
  const std::vector<std::pair<ServerCommand, std::optional<std::string>>> cases = {
      {{"/p", {"--library", "/a"}, std::nullopt}, "/a"},
      {{"/p", {"--library=/b"}, "/v"}, "/b"},
      {{"/p", {"--library"}, "/v"}, "/v"},
      {{"/p", {"--libraryx", "/c"}, std::nullopt}, std::nullopt},
      {{"/p", {}, std::nullopt}, std::nullopt},
  };
  for (const auto& [server, library] : cases) EXPECT_EQ(registered_library(server), library);
}

TEST(CheckServer, EachFaultInTurn) {
  TempDir dir;
  const fs::path program = dir.path() / "bin" / "elvarin-mcp";
  write_text(program, "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_all);
  const fs::path plain = dir.path() / "plain";
  write_text(plain, "");
  const fs::path library = dir.path() / "Tâches";
  fs::create_directories(library);
  const std::string here = library.string();
  ScopedEnv env;
  env.set("PATH", (dir.path() / "bin").string());
  const std::vector<std::pair<ServerCommand, ServerFault>> cases = {
      {{program.string(), {"--library", here}, std::nullopt}, ServerFault::None},
      {{"elvarin-mcp", {"--library", here + "/."}, std::nullopt}, ServerFault::None},  // on PATH, same folder
      {{program.string(), {}, here}, ServerFault::None},
      {{"", {"--library", here}, std::nullopt}, ServerFault::ProgramMissing},
      {{"/moved/elvarin-mcp", {"--library", here}, std::nullopt}, ServerFault::ProgramMissing},
      {{"not-on-path", {"--library", here}, std::nullopt}, ServerFault::ProgramMissing},
      {{plain.string(), {"--library", here}, std::nullopt}, ServerFault::NotExecutable},
      {{program.string(), {}, std::nullopt}, ServerFault::NoLibrary},
      {{program.string(), {"--library", dir.path().string()}, std::nullopt}, ServerFault::OtherLibrary},
      {{program.string(), {"--library", "/no/such/folder"}, std::nullopt}, ServerFault::OtherLibrary},
  };
  for (const auto& [server, fault] : cases) {
    EXPECT_EQ(check_server(server, library), fault) << server.command << " " << (server.args.empty() ? "" : server.args.back());
  }
}

TEST(IsVersionedPath, OneReleasesOwnFolder) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/opt/homebrew/Cellar/elvarin-mcp/1.0.0/bin/elvarin-mcp", true},
      {"/usr/local/Cellar/elvarin-mcp/1.0.0_1/bin/elvarin-mcp", true},
      {"/nix/store/abc123-elvarin-mcp-1.0.0/bin/elvarin-mcp", true},
      {"/opt/homebrew/bin/elvarin-mcp", false},
      {"/opt/homebrew/opt/elvarin-mcp/bin/elvarin-mcp", false},
      {"/home/me/.local/bin/elvarin-mcp", false},
      {"/usr/lib/x86_64-linux-gnu/elvarin-mcp", false},
      {"/opt/python3.11/bin/elvarin-mcp", false},
      {"/srv/v2/elvarin-mcp", false},
      {"elvarin-mcp", false},
  };
  for (const auto& [path, versioned] : cases) EXPECT_EQ(is_versioned_path(path), versioned) << path;
}

// Homebrew's bin/ link survives upgrades, the file it leads to does not: the link is what to register.
TEST(InvokedProgram, TheLinkInvokedWhenItLeadsToThisProgram) {
  TempDir dir;
  const fs::path cellar = dir.path() / "Cellar" / "elvarin-mcp" / "1.0.0" / "bin" / "elvarin-mcp";
  write_text(cellar, "#!/bin/sh\n");
  fs::permissions(cellar, fs::perms::owner_all);
  const fs::path link = dir.path() / "bin" / "elvarin-mcp";
  fs::create_directories(link.parent_path());
  fs::create_symlink(cellar, link);
  const fs::path other = dir.path() / "other";
  write_text(other, "#!/bin/sh\n");
  fs::permissions(other, fs::perms::owner_all);
  ScopedEnv env;
  env.set("PATH", "/nowhere:" + link.parent_path().string());

  EXPECT_EQ(invoked_program(link.string(), cellar), link);
  EXPECT_EQ(invoked_program("elvarin-mcp", cellar), link);  // found on PATH
  EXPECT_EQ(invoked_program(other.string(), cellar), fs::canonical(cellar));
  EXPECT_EQ(invoked_program("", cellar), fs::canonical(cellar));
  EXPECT_EQ(invoked_program("missing-name", cellar), fs::canonical(cellar));

  // In a command to paste: the bare name only when PATH finds this program by it.
  EXPECT_EQ(program_word("elvarin-mcp", cellar), "elvarin-mcp");
  EXPECT_EQ(program_word(link.string(), cellar), link.string());
  env.set("PATH", "/nowhere");
  EXPECT_EQ(program_word("elvarin-mcp", cellar), fs::canonical(cellar).string());
}

TEST(LaunchLine, QuotedForAShell) {
  EXPECT_EQ(launch_line({"/opt/elvarin-mcp", "/Users/me/Mes tâches"}), "/opt/elvarin-mcp --library '/Users/me/Mes tâches'");
  EXPECT_EQ(launch_args({"/p", "/lib\xff"}), (std::vector<std::string>{"--library", "/lib\xEF\xBF\xBD"}));
}

TEST(ShellQuote, BareOnlyForSafeCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/local/bin/elvarin-mcp", "/usr/local/bin/elvarin-mcp"},
      {"a_b.c-d:e@f%g+h=i,j/K9", "a_b.c-d:e@f%g+h=i,j/K9"},
      {"/Users/me/Mes tâches", "'/Users/me/Mes tâches'"},
      {"/Users/me/Tâches", "'/Users/me/Tâches'"},
      {"it's", R"('it'\''s')"},
      {"$HOME", "'$HOME'"},
      {"a*b", "'a*b'"},
      {"", "''"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(shell_quote(text), quoted) << text;
}

TEST(StripVerbatim, DropsTheWindowsVerbatimPrefix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(\\?\C:\Users\me)", R"(C:\Users\me)"},
      {R"(\\?\UNC\server\share\lib)", R"(\\server\share\lib)"},
      {R"(\\?\Volume{1234}\lib)", R"(\\?\Volume{1234}\lib)"},
      {R"(\\?\1:\x)", R"(\\?\1:\x)"},
      {"/Users/me/Library", "/Users/me/Library"},
  };
  for (const auto& [path, stripped] : cases) EXPECT_EQ(strip_verbatim(path).native(), stripped) << path;
}

}  // namespace
}  // namespace elvarin::harness
