#include "harness/codex_config.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace elvarin::harness {
namespace {

constexpr std::string_view kProgram = "/opt/elvarin-mcp";
const ServerLaunch kLaunch{"/opt/elvarin-mcp", "/Users/me/Tâches"};
const std::string kOurTable = "[mcp_servers.elvarin]\ncommand = \"/opt/elvarin-mcp\"\nargs = [\"--library\", \"/Users/me/Tâches\"]\n";

std::expected<CodexEntry, std::string> entry_in(std::string_view text) { return codex_entry(text, kLaunch); }

// Every form TOML allows for an entry is read for what it means, not for how it is written.
TEST(CodexEntry, DecidedByParsingTheFile) {
  const std::vector<std::pair<std::string, CodexEntry>> cases = {
      {"", CodexEntry::Absent},
      {"model = \"o3\"\n", CodexEntry::Absent},
      {"[mcp_servers.elvarin-old]\ncommand = \"/old\"\n", CodexEntry::Absent},
      {"[mcp_servers.other]\ncommand = \"x\"\n# [mcp_servers.elvarin]\nnote = \"[mcp_servers.elvarin]\"\n", CodexEntry::Absent},
      {kOurTable, CodexEntry::Ours},
      {"# mine\n\n" + kOurTable + "\n[other]\nx = 1\n", CodexEntry::Ours},
      {"[mcp_servers.\"elvarin\"]\nargs = [\"--library\", \"/Users/me/Tâches\"]\ncommand = '/opt/elvarin-mcp'\n", CodexEntry::Ours},
      {"mcp_servers = { elvarin = { command = \"/opt/elvarin-mcp\", args = [\"--library\", \"/Users/me/Tâches\"] } }\n",
       CodexEntry::Ours},
      {"[ mcp_servers.elvarin ]\ncommand = \"/old/elvarin-mcp\"\n", CodexEntry::Other},
      {"[mcp_servers]\nelvarin = { command = \"/opt/elvarin-mcp\" }\n", CodexEntry::Other},
      {"mcp_servers.elvarin.command = \"/opt/elvarin-mcp\"\n", CodexEntry::Other},
      {kOurTable + "env = { A = \"b\" }\n", CodexEntry::Other},
      {"[mcp_servers.elvarin.env]\nA = \"b\"\n", CodexEntry::Other},
      {"[mcp_servers.elvarin]\ncommand = \"/opt/elvarin-mcp\"\nargs = [\"--library\", \"/elsewhere\"]\n", CodexEntry::Other},
      {"mcp_servers = { other = { command = \"x\" } }\n", CodexEntry::InlineServers},
  };
  for (const auto& [text, expected] : cases) {
    const auto entry = entry_in(text);
    ASSERT_TRUE(entry.has_value()) << text << entry.error();
    EXPECT_EQ(*entry, expected) << text;
  }
}

TEST(CodexEntry, TextThatIsNotTomlIsRefused) {
  for (const char* text : {"model = \n", "a = 1\na = 2\n", "# caf\xe9\n", "[mcp_servers.elvarin]\n[mcp_servers.elvarin]\n",
                           "token = \"sk-live-1234\n",
                           // a non-ASCII character where blank space may stand; brackets where a key goes
                           "a = 1 \u00e9\n", "name = \"a\"\u00a0\n", "[[[e\n"}) {
    const auto entry = entry_in(text);
    ASSERT_FALSE(entry.has_value()) << text;
    EXPECT_TRUE(entry.error().starts_with("le fichier n'est pas du TOML valide (")) << entry.error();
    EXPECT_TRUE(entry.error().ends_with(") : je ne le modifie pas")) << entry.error();
    EXPECT_NE(entry.error().find(", ligne "), std::string::npos) << entry.error();
    EXPECT_EQ(entry.error().find("sk-live"), std::string::npos) << entry.error();
  }
}

TEST(CodexWithEntry, AppendsAsTextAndKeepsTheRestByteForByte) {
  const std::string existing = "# my settings\nmodel = \"o3\"  # the fast one\n\n[profiles.deep]\nmodel = \"o3-pro\"\n";
  const auto appended = codex_with_entry(existing, kLaunch);
  ASSERT_TRUE(appended.has_value()) << appended.error();
  EXPECT_EQ(*appended, existing + "\n" + kOurTable);
  EXPECT_EQ(entry_in(*appended).value(), CodexEntry::Ours);
  // servers declared with dotted keys may still gain a [mcp_servers.elvarin] sub-table
  const auto dotted = codex_with_entry("mcp_servers.other.command = \"x\"\n", kLaunch);
  ASSERT_TRUE(dotted.has_value()) << dotted.error();
  EXPECT_EQ(codex_server(*dotted)->command, kProgram);
}

TEST(CodexWithEntry, RefusesAResultThatWouldNotReadBackAsOurs) {
  for (const char* text : {"mcp_servers = 3\n", "mcp_servers = \"none\"\n"}) {
    const auto appended = codex_with_entry(text, kLaunch);
    ASSERT_FALSE(appended.has_value()) << text;
    EXPECT_TRUE(appended.error().starts_with("avec l'entrée ajoutée, le fichier ne serait plus du TOML valide ("))
        << appended.error();
  }
  // Under an array of tables, the appended header names a table of its last element, not our server.
  const auto under_array = codex_with_entry("[[mcp_servers]]\nname = \"x\"\n", kLaunch);
  ASSERT_FALSE(under_array.has_value());
  EXPECT_EQ(under_array.error(), "l'entrée ajoutée ne serait pas lue telle quelle : je ne modifie pas le fichier");
}

TEST(CodexServer, CommandArgsAndLibraryVariable) {
  const auto server = codex_server("[mcp_servers.elvarin]\ncommand = \"/b\"\nargs = [\"-v\"]\n[mcp_servers.elvarin.env]\n"
                                   "ELVARIN_LIBRARY = \"/m\"\n");
  ASSERT_TRUE(server.has_value());
  EXPECT_EQ(server->command, "/b");
  EXPECT_EQ(server->args, std::vector<std::string>{"-v"});
  EXPECT_EQ(server->library_variable, "/m");
  for (const char* text : {"", "[mcp_servers.elvarin]\nargs = []\n", "mcp_servers.elvarin = 1\n", "not toml ="}) {
    EXPECT_FALSE(codex_server(text).has_value()) << text;
  }
}

TEST(CodexHasEntry, AnyFormOfTheElvarinEntry) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"[mcp_servers.elvarin]\n", true},
      {"model = \"o3\"\n\n  [mcp_servers.elvarin]  \r\ncommand = \"x\"", true},
      {"[mcp_servers.elvarin.env]\n", true},
      {"mcp_servers.elvarin.command = \"x\"\n", true},
      {"[mcp_servers.elvarin-old]", false},
      {"[mcp_servers.Elvarin]\n", false},
      {"# [mcp_servers.elvarin]\n", false},
      {"x = \"[mcp_servers.elvarin]\"\n", false},
      {"[mcp_servers.elvarin]\n[mcp_servers.elvarin]\n", false},
      {"", false},
  };
  for (const auto& [text, has] : cases) EXPECT_EQ(codex_has_entry(text), has) << text;
}

TEST(CodexBlock, ThreeLinesOfTomlWithEscapedPaths) {
  EXPECT_EQ(codex_block({"/opt/my \"tools\"/elvarin-mcp", R"(C:\Tâches)"}),
            "[mcp_servers.elvarin]\n"
            "command = \"/opt/my \\\"tools\\\"/elvarin-mcp\"\n"
            "args = [\"--library\", \"C:\\\\Tâches\"]\n");
}

TEST(TomlString, EscapesBackslashQuoteAndTheControlsTomlForbids) {
  EXPECT_EQ(toml_string(""), "\"\"");
  EXPECT_EQ(toml_string(R"(a\"b)"), R"("a\\\"b")");
  EXPECT_EQ(toml_string("tab\there 'é'"), "\"tab\there 'é'\"");
  EXPECT_EQ(toml_string("line\nfeed\r\x01\x7f"), R"("line\nfeed\r\u0001\u007F")");
}

TEST(AppendCodex, OneBlankLineBeforeTheTable) {
  const std::string block = "[mcp_servers.elvarin]\n";
  const std::vector<std::pair<std::optional<std::string_view>, std::string>> cases = {
      {std::nullopt, block},
      {"", block},
      {" \n\t\n", block},
      {"model = \"o3\"", "model = \"o3\"\n\n" + block},
      {"model = \"o3\"\n\n\n  ", "model = \"o3\"\n\n" + block},
      {"\n# top\nx = 1\r\n", "\n# top\nx = 1\n\n" + block},
  };
  for (const auto& [existing, appended] : cases) {
    EXPECT_EQ(append_codex(existing, block), appended) << existing.value_or("(none)");
  }
}

}  // namespace
}  // namespace elvarin::harness
