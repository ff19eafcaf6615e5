#include "harness/harness_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scoped_env.hpp"

namespace elvarin::harness {
namespace {

namespace fs = std::filesystem;
using elvarin::testing::ScopedEnv;
using elvarin::testing::TempDir;
using elvarin::testing::write_text;

Variables only(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

const Variables kNone = only({});

Harness named(const std::vector<Harness>& table, std::string_view name) {
  for (const Harness& harness : table) {
    if (harness.name == name) return harness;
  }
  ADD_FAILURE() << "no harness " << name;
  return table.front();
}

TEST(KnownHarnesses, TableUnderTheHomeFolder) {
  struct Expected {
    std::string name;
    std::string config;
    std::string app_dir;
    const Kind* kind;
    std::string servers_key = "mcpServers";
  };
  const std::string settings = platform::application_settings_folder("/h").string();
  const std::vector<Expected> expected = {
      {"Claude Desktop", "/h/Library/Application Support/Claude/claude_desktop_config.json",
       "/h/Library/Application Support/Claude", &kJsonFileKind},
      {"Cursor", "/h/.cursor/mcp.json", "/h/.cursor", &kJsonFileKind},
      {"Windsurf", "/h/.codeium/windsurf/mcp_config.json", "/h/.codeium/windsurf", &kJsonFileKind},
      {"Gemini CLI", "/h/.gemini/settings.json", "/h/.gemini", &kJsonFileKind},
      {"Codex", "/h/.codex/config.toml", "/h/.codex", &kCodexKind},
      {"Claude Code", "/h/.claude.json", "/h/.claude", &kClaudeCodeKind},
      {"VS Code", settings + "/Code/User/mcp.json", settings + "/Code/User", &kJsonFileKind, "servers"},
      {"Copilot CLI", "/h/.copilot/mcp-config.json", "/h/.copilot", &kJsonFileKind},
      {"Qwen Code", "/h/.qwen/settings.json", "/h/.qwen", &kJsonFileKind},
  };
  const std::vector<Harness> table = known_harnesses("/h", kNone);
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, expected[i].name);
    EXPECT_EQ(table[i].config_path, fs::path(expected[i].config));
    EXPECT_EQ(table[i].app_dir, fs::path(expected[i].app_dir));
    EXPECT_EQ(table[i].kind, expected[i].kind) << table[i].name;
    EXPECT_EQ(table[i].json.servers_key, expected[i].servers_key) << table[i].name;
  }
}

// Each variable the harness itself honours moves its files; the others stay under the home folder.
TEST(KnownHarnesses, EachHarnessesOwnVariables) {
  struct Case {
    std::string variable;
    std::string value;
    std::string harness;
    std::string config;
    std::string app_dir;
  };
  const std::vector<Case> cases = {
      {"CODEX_HOME", "/c", "Codex", "/c/config.toml", "/c"},
      {"COPILOT_HOME", "/p", "Copilot CLI", "/p/mcp-config.json", "/p"},
      {"QWEN_HOME", "/q", "Qwen Code", "/q/settings.json", "/q"},
      {"GEMINI_CLI_HOME", "/g", "Gemini CLI", "/g/.gemini/settings.json", "/g/.gemini"},
      {"CLAUDE_CONFIG_DIR", "/k", "Claude Code", "/k/.claude.json", "/k"},
      {"VSCODE_APPDATA", "/v", "VS Code", "/v/Code/User/mcp.json", "/v/Code/User"},
  };
  for (const Case& c : cases) {
    const std::vector<Harness> table = known_harnesses("/h", only({{c.variable, c.value}}));
    const Harness harness = named(table, c.harness);
    EXPECT_EQ(harness.config_path, fs::path(c.config)) << c.variable;
    EXPECT_EQ(harness.app_dir, fs::path(c.app_dir)) << c.variable;
    for (const Harness& other : table) {
      if (other.name != c.harness) {
        EXPECT_EQ(other.config_path, named(known_harnesses("/h", kNone), other.name).config_path) << c.variable;
      }
    }
  }
}

TEST(KnownHarnesses, VsCodeFollowsXdgConfigHomeOnLinuxOnly) {
  const Harness vs_code = named(known_harnesses("/h", only({{"XDG_CONFIG_HOME", "/x"}})), "VS Code");
#if defined(__APPLE__)
  EXPECT_EQ(vs_code.config_path, fs::path("/h/Library/Application Support/Code/User/mcp.json"));
#else
  EXPECT_EQ(vs_code.config_path, fs::path("/x/Code/User/mcp.json"));
  // VS Code's own variable comes first
  const auto both = only({{"XDG_CONFIG_HOME", "/x"}, {"VSCODE_APPDATA", "/v"}});
  EXPECT_EQ(named(known_harnesses("/h", both), "VS Code").config_path, fs::path("/v/Code/User/mcp.json"));
#endif
}

TEST(Harnesses, HomeThenUserProfileAndTheProcesssVariables) {
  ScopedEnv env;
  env.set("HOME", "/home/a");
  env.set("USERPROFILE", "/profile/b");
  env.set("QWEN_HOME", "/elsewhere/qwen");
  auto found = harnesses();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(named(*found, "Cursor").app_dir, fs::path("/home/a/.cursor"));
  EXPECT_EQ(named(*found, "Qwen Code").app_dir, fs::path("/elsewhere/qwen"));

  env.set("HOME", std::nullopt);
  found = harnesses();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(named(*found, "Cursor").app_dir, fs::path("/profile/b/.cursor"));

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
  for (const Harness& harness : known_harnesses(home.path(), kNone)) {
    if (is_installed(harness)) installed.push_back(harness.name);
  }
  EXPECT_EQ(installed, (std::vector<std::string>{"Cursor", "Codex", "Claude Code"}));
}

TEST(RegisteredServer, WhatEachKindOfConfigurationStarts) {
  TempDir home;
  const std::vector<Harness> table = known_harnesses(home.path(), kNone);
  const Harness cursor = named(table, "Cursor");
  const Harness codex = named(table, "Codex");
  const Harness vs_code = named(table, "VS Code");
  const Harness claude_code = named(table, "Claude Code");
  for (const Harness& harness : {cursor, codex, vs_code, claude_code}) {
    EXPECT_FALSE(is_registered(harness)) << harness.name;
    EXPECT_FALSE(registered_server(harness).has_value()) << harness.name;
  }
  write_text(cursor.config_path, R"({"mcpServers": {"elvarin": {"command": "/a", "args": ["--library", "/l"]}}})");
  write_text(codex.config_path, "[mcp_servers.elvarin]\ncommand = \"/b\"\nenv = { ELVARIN_LIBRARY = \"/m\" }\n");
  write_text(vs_code.config_path, "{\"servers\": {\"elvarin\": {\"type\": \"stdio\", \"command\": \"/c\", // mine\n"
                                  "\"args\": [\"--library=/n\"],},}}");
  write_text(claude_code.config_path, R"({"mcpServers": {"elvarin": {"type": "stdio", "command": "/d", "args": ["--library", "/o"]}}})");
  const std::vector<std::pair<Harness, std::pair<std::string, std::string>>> cases = {
      {cursor, {"/a", "/l"}}, {codex, {"/b", "/m"}}, {vs_code, {"/c", "/n"}}, {claude_code, {"/d", "/o"}}};
  for (const auto& [harness, expected] : cases) {
    EXPECT_TRUE(is_registered(harness)) << harness.name;
    const auto server = registered_server(harness);
    ASSERT_TRUE(server.has_value()) << harness.name;
    EXPECT_EQ(server->command, expected.first) << harness.name;
    EXPECT_EQ(registered_library(*server), expected.second) << harness.name;
  }
  for (const char* text : {R"({"mcpServers": {"elvarin": {"args": []}}})", R"({"mcpServers": {"elvarin": {"command": 1}}})",
                           R"({"servers": {"elvarin": {"command": "/a"}}})"}) {
    write_text(cursor.config_path, text);
    EXPECT_FALSE(registered_server(cursor).has_value()) << text;
  }
}

}  // namespace
}  // namespace elvarin::harness
