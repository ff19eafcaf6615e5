#include "harness/setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scoped_env.hpp"

namespace elvarin::harness {
namespace {

namespace fs = std::filesystem;

std::string compact(const json::Json& value) { return value.dump(-1, ' ', false, json::Json::error_handler_t::replace); }
using elvarin::testing::ScopedEnv;
using elvarin::testing::TempDir;
using elvarin::testing::names_in;
using elvarin::testing::read_text;
using elvarin::testing::write_text;
using json::Json;

const Json kEntry = server_entry("/Applications/Elvarin.app/elvarin-mcp", "/Users/me/Tâches");

TEST(KnownHarnesses, TableUnderTheHomeFolder) {
  struct Expected {
    std::string name;
    std::string config;
    std::string app_dir;
    HarnessKind kind;
    std::string servers_key = "mcpServers";
    std::string extras = "{}";
  };
  const std::string settings = platform::application_settings_folder("/h").string();
  const std::vector<Expected> expected = {
      {"Claude Desktop", "/h/Library/Application Support/Claude/claude_desktop_config.json",
       "/h/Library/Application Support/Claude", HarnessKind::JsonFile},
      {"Cursor", "/h/.cursor/mcp.json", "/h/.cursor", HarnessKind::JsonFile},
      {"Windsurf", "/h/.codeium/windsurf/mcp_config.json", "/h/.codeium/windsurf", HarnessKind::JsonFile},
      {"Gemini CLI", "/h/.gemini/settings.json", "/h/.gemini", HarnessKind::JsonFile},
      {"Codex", "/h/.codex/config.toml", "/h/.codex", HarnessKind::TomlFile},
      {"Claude Code", "/h/.claude.json", "/h/.claude", HarnessKind::CommandLine},
      {"VS Code", settings + "/Code/User/mcp.json", settings + "/Code/User", HarnessKind::JsonFile, "servers",
       R"({"type":"stdio"})"},
      {"Copilot CLI", "/h/.copilot/mcp-config.json", "/h/.copilot", HarnessKind::JsonFile, "mcpServers",
       R"({"tools":["*"],"type":"local"})"},
      {"Qwen Code", "/h/.qwen/settings.json", "/h/.qwen", HarnessKind::JsonFile},
  };
  const std::vector<Harness> table = known_harnesses("/h");
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, expected[i].name);
    EXPECT_EQ(table[i].config_path, fs::path(expected[i].config));
    EXPECT_EQ(table[i].app_dir, fs::path(expected[i].app_dir));
    EXPECT_EQ(table[i].kind, expected[i].kind) << table[i].name;
    EXPECT_EQ(table[i].servers_key, expected[i].servers_key) << table[i].name;
    EXPECT_EQ(compact(table[i].entry_extras), expected[i].extras) << table[i].name;
  }
  const Harness copilot = known_harnesses("/h", fs::path("/elsewhere/copilot"))[7];
  EXPECT_EQ(copilot.config_path, fs::path("/elsewhere/copilot/mcp-config.json"));
}

TEST(HarnessEntry, TheEntryEachHarnessWritesItself) {
  const std::vector<Harness> table = known_harnesses("/h");
  EXPECT_EQ(compact(harness_entry(table[1], "/p", "/l")), R"({"args":["--library","/l"],"command":"/p"})");
  EXPECT_EQ(compact(harness_entry(table[6], "/p", "/l")),
            R"({"args":["--library","/l"],"command":"/p","type":"stdio"})");
  EXPECT_EQ(compact(harness_entry(table[7], "/p", "/l")),
            R"({"args":["--library","/l"],"command":"/p","tools":["*"],"type":"local"})");
}

TEST(RegisteredServer, WhatEachKindOfConfigurationStarts) {
  TempDir home;
  const std::vector<Harness> table = known_harnesses(home.path());
  const Harness& cursor = table[1];
  const Harness& codex = table[4];
  const Harness& vs_code = table[6];
  EXPECT_FALSE(registered_server(cursor).has_value());
  write_text(cursor.config_path, R"({"mcpServers": {"elvarin": {"command": "/a", "args": ["--library", "/l"]}}})");
  write_text(codex.config_path, "[mcp_servers.elvarin]\ncommand = \"/b\"\nenv = { ELVARIN_LIBRARY = \"/m\" }\n");
  write_text(vs_code.config_path, R"({"servers": {"elvarin": {"type": "stdio", "command": "/c", "args": ["--library=/n"]}}})");
  const std::vector<std::pair<const Harness*, std::pair<std::string, std::string>>> cases = {
      {&cursor, {"/a", "/l"}}, {&codex, {"/b", "/m"}}, {&vs_code, {"/c", "/n"}}};
  for (const auto& [harness, expected] : cases) {
    const auto server = registered_server(*harness);
    ASSERT_TRUE(server.has_value()) << harness->name;
    EXPECT_EQ(server->command, expected.first) << harness->name;
    EXPECT_EQ(registered_library(*server), expected.second) << harness->name;
  }
  for (const char* text : {R"({"mcpServers": {"elvarin": {"args": []}}})", R"({"mcpServers": {"elvarin": {"command": 1}}})",
                           R"({"servers": {"elvarin": {"command": "/a"}}})"}) {
    write_text(cursor.config_path, text);
    EXPECT_FALSE(registered_server(cursor).has_value()) << text;
  }
}

TEST(Harnesses, HomeThenUserProfile) {
  ScopedEnv env;
  env.set("HOME", "/home/a");
  env.set("USERPROFILE", "/profile/b");
  auto found = harnesses();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->at(1).app_dir, fs::path("/home/a/.cursor"));

  env.set("HOME", std::nullopt);
  found = harnesses();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->at(1).app_dir, fs::path("/profile/b/.cursor"));

  env.set("USERPROFILE", std::nullopt);
  found = harnesses();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), "dossier personnel introuvable (HOME)");
}

TEST(IsInstalled, AppFolderOrConfigurationFile) {
  TempDir home;
  fs::create_directories(home.path() / ".cursor");                  // folder only
  write_text(home.path() / ".claude.json", "{}");                   // file only
  fs::create_directories(home.path() / ".codeium");                 // parent of the app folder only
  write_text(home.path() / ".gemini", "not a folder");              // a file where the folder goes
  fs::create_directories(home.path() / ".codex" / "config.toml");  // a folder where the file goes
  std::vector<std::string> installed;
  for (const Harness& harness : known_harnesses(home.path())) {
    if (is_installed(harness)) installed.push_back(harness.name);
  }
  fs::create_directories(home.path() / ".qwen");
  EXPECT_EQ(installed, (std::vector<std::string>{"Cursor", "Codex", "Claude Code"}));
  EXPECT_TRUE(is_installed(known_harnesses(home.path())[8]));
}

TEST(IsRegistered, ReadsTheConfigurationOfEachKind) {
  TempDir home;
  const std::vector<Harness> table = known_harnesses(home.path());
  const Harness& cursor = table[1];
  const Harness& codex = table[4];
  EXPECT_FALSE(is_registered(cursor));
  EXPECT_FALSE(is_registered(codex));
  write_text(cursor.config_path, R"({"mcpServers": {"elvarin": {}}})");
  write_text(codex.config_path, "[mcp_servers.elvarin]\ncommand = \"x\"\n");
  EXPECT_TRUE(is_registered(cursor));
  EXPECT_TRUE(is_registered(codex));
}

TEST(JsonHasEntry, OnlyAnElvarinMemberOfAnMcpServersObject) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {R"({"mcpServers": {"elvarin": {"command": "x"}}})", true},
      {R"({"mcpServers": {"elvarin": null}})", true},
      {R"({"mcpServers": {"other": {}}})", false},
      {R"({"mcpServers": ["elvarin"]})", false},
      {R"({"elvarin": {}})", false},
      {R"([{"mcpServers": {"elvarin": {}}}])", false},
      {R"({"mcpServers": {"elvarin": {}},})", false},
      {"", false},
  };
  for (const auto& [text, has] : cases) EXPECT_EQ(json_has_entry(text, kMcpServersKey), has) << text;
  EXPECT_TRUE(json_has_entry(R"({"servers": {"elvarin": {}}})", "servers"));
  EXPECT_FALSE(json_has_entry(R"({"mcpServers": {"elvarin": {}}})", "servers"));
}

TEST(ServerEntry, ArgsBeforeCommandAndInvalidBytesReplaced) {
  EXPECT_EQ(compact(server_entry("/bin/elvarin-mcp", "/lib\xff")),
            "{\"args\":[\"--library\",\"/lib\xEF\xBF\xBD\"],\"command\":\"/bin/elvarin-mcp\"}");
}

constexpr std::string_view kFreshConfig = R"({
  "mcpServers": {
    "elvarin": {
      "args": [
        "--library",
        "/Users/me/Tâches"
      ],
      "command": "/Applications/Elvarin.app/elvarin-mcp"
    }
  }
}
)";

TEST(MergeJson, StartsFromAnEmptyObjectWithoutText) {
  for (const std::optional<std::string_view> existing : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                                                         std::optional<std::string_view>(" \n\t")}) {
    const auto merged = merge_json(existing, kMcpServersKey, kEntry);
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(*merged, kFreshConfig);
  }
}

TEST(MergeJson, KeepsOtherMembersInKeyOrderAndReplacesAnOldEntry) {
  const auto merged = merge_json(
      R"({"theme": "dark", "empty": {}, "list": [],
          "mcpServers": {"zeta": {"command": "z"}, "elvarin": {"command": "old"}, "alpha": {"b": 1, "a": true}}})",
      kMcpServersKey, kEntry);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(*merged, R"({
  "empty": {},
  "list": [],
  "mcpServers": {
    "alpha": {
      "a": true,
      "b": 1
    },
    "elvarin": {
      "args": [
        "--library",
        "/Users/me/Tâches"
      ],
      "command": "/Applications/Elvarin.app/elvarin-mcp"
    },
    "zeta": {
      "command": "z"
    }
  },
  "theme": "dark"
}
)");
  // merging again changes nothing, which is how an up-to-date configuration is recognised
  EXPECT_EQ(merge_json(*merged, kMcpServersKey, kEntry).value(), *merged);
}

TEST(MergeJson, RefusesWhatItCannotEditSafely) {
  const std::string invalid_prefix = "le fichier n'est pas du JSON valide (";
  const std::string invalid_suffix = ") : je ne le modifie pas";
  for (const char* text : {"{\n  // servers\n}", R"({"mcpServers": {},})", "{\"name\": \"caf\xe9\"}"}) {
    const auto merged = merge_json(text, kMcpServersKey, kEntry);
    ASSERT_FALSE(merged.has_value()) << text;
    EXPECT_TRUE(merged.error().starts_with(invalid_prefix)) << merged.error();
    EXPECT_TRUE(merged.error().ends_with(invalid_suffix)) << merged.error();
    EXPECT_EQ(merged.error().find("json.exception"), std::string::npos) << merged.error();
    EXPECT_GT(merged.error().size(), invalid_prefix.size() + invalid_suffix.size()) << "no description";
  }
  // The parser would stop at the NUL byte, and the rewrite would drop what follows it.
  const std::string with_nul("{\"mcpServers\": {}}\0{\"other\": 1}", 31);
  EXPECT_EQ(merge_json(with_nul, kMcpServersKey, kEntry).error(),
            "le fichier n'est pas du JSON valide (the text holds a NUL byte at byte 19) : je ne le modifie pas");
  EXPECT_EQ(merge_json("[1, 2]", kMcpServersKey, kEntry).error(), "le fichier n'est pas un objet JSON : je ne le modifie pas");
  EXPECT_EQ(merge_json("\"text\"", kMcpServersKey, kEntry).error(), "le fichier n'est pas un objet JSON : je ne le modifie pas");
  for (const char* text : {R"({"mcpServers": []})", R"({"mcpServers": null})"}) {
    EXPECT_EQ(merge_json(text, kMcpServersKey, kEntry).error(), "« mcpServers » n'est pas un objet : je ne modifie pas le fichier");
  }
}

TEST(MergeJson, ParseErrorNamesThePlace) {
  EXPECT_EQ(merge_json(R"({"a": 1,})", kMcpServersKey, kEntry).error(),
            "le fichier n'est pas du JSON valide (parse error at line 1, column 9: syntax error while parsing "
            "object key - unexpected '}'; expected string literal) : je ne le modifie pas");
}

TEST(MergeJson, ParseErrorNeverQuotesTheFile) {
  // An unterminated string holding a token: the description says where, not what.
  const auto merged = merge_json(R"({"env": {"TOKEN": "sk-live-1234)", kMcpServersKey, kEntry);
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error().find("sk-live"), std::string::npos) << merged.error();
  EXPECT_NE(merged.error().find("line 1, column"), std::string::npos) << merged.error();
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

TEST(Backup, CopiesBesideTheFileAndReplacesAnEarlierCopy) {
  TempDir dir;
  const fs::path config = dir.path() / "mcp.json";
  EXPECT_EQ(backup(config).value(), std::nullopt);

  write_text(config, "first");
  write_text(dir.path() / "mcp.json.avant-elvarin", "older copy");
  const auto copy = backup(config);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->value(), dir.path() / "mcp.json.avant-elvarin");
  EXPECT_EQ(read_text(**copy), "first");
}

TEST(Backup, FailedCopyIsAMessage) {
  TempDir dir;
  const fs::path config = dir.path() / "mcp.json";
  write_text(config, "{}");
  fs::create_directories(dir.path() / "mcp.json.avant-elvarin" / "in-the-way");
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

TEST(GenericSnippet, ConfigurationThenOneLineCommand) {
  EXPECT_EQ(generic_snippet("/opt/elvarin-mcp", "/Users/me/Mes tâches"),
            R"({
  "mcpServers": {
    "elvarin": {
      "args": [
        "--library",
        "/Users/me/Mes tâches"
      ],
      "command": "/opt/elvarin-mcp"
    }
  }
}

Ou, en une ligne de commande (transport stdio) :
  /opt/elvarin-mcp --library '/Users/me/Mes tâches')");
}

}  // namespace
}  // namespace elvarin::harness
