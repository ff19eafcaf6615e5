#include "harness/json_config.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace elvarin::harness {
namespace {

using json::OrderedJson;

const ServerLaunch kLaunch{"/Applications/Elvarin.app/elvarin-mcp", "/Users/me/Tâches"};
const JsonShape kPlain{};
const JsonShape kCopilot{.servers_key = "mcpServers",
                         .required = {{"type", "local"}},
                         .defaults = {{"tools", OrderedJson::array({"*"})}}};

std::string merged_text(std::optional<std::string_view> existing, const JsonShape& shape = kPlain) {
  const auto merged = merge_json(existing, shape, kLaunch);
  EXPECT_TRUE(merged.has_value()) << merged.error();
  return merged ? merged->text : "";
}

constexpr std::string_view kFreshConfig = R"({
  "mcpServers": {
    "elvarin": {
      "command": "/Applications/Elvarin.app/elvarin-mcp",
      "args": [
        "--library",
        "/Users/me/Tâches"
      ]
    }
  }
}
)";

TEST(MergeJson, StartsFromAnEmptyObjectWithoutText) {
  for (const std::optional<std::string_view> existing : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                                                         std::optional<std::string_view>(" \n\t")}) {
    EXPECT_EQ(merged_text(existing), kFreshConfig);
  }
  EXPECT_EQ(new_entry(kCopilot, kLaunch).dump(),
            R"({"type":"local","command":"/Applications/Elvarin.app/elvarin-mcp","args":["--library","/Users/me/Tâches"],"tools":["*"]})");
}

TEST(MergeJson, KeepsTheUsersKeyOrderAndOtherServers) {
  const std::string merged = merged_text(
      R"({"theme": "dark", "empty": {}, "list": [], "mcpServers": {"zeta": {"command": "z"}, "elvarin": {"command": "old"}, "alpha": {"b": 1, "a": true}}})"
      "\n");
  EXPECT_EQ(merged, R"({
  "theme": "dark",
  "empty": {},
  "list": [],
  "mcpServers": {
    "zeta": {
      "command": "z"
    },
    "elvarin": {
      "command": "/Applications/Elvarin.app/elvarin-mcp",
      "args": [
        "--library",
        "/Users/me/Tâches"
      ]
    },
    "alpha": {
      "b": 1,
      "a": true
    }
  }
}
)");
  const auto again = merge_json(merged, kPlain, kLaunch);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->changed.empty());
  EXPECT_EQ(again->text, merged);
}

// Only command, args and what the format requires are ours; whatever else the entry holds stays.
TEST(MergeJson, AnExistingEntryKeepsEveryOtherMember) {
  const auto merged = merge_json(
      R"({"mcpServers": {"elvarin": {"tools": ["overview"], "command": "/old", "trust": true, "env": {"A": "1"}}}})",
      kCopilot, kLaunch);
  ASSERT_TRUE(merged.has_value()) << merged.error();
  EXPECT_TRUE(merged->replaces_entry);
  EXPECT_EQ(merged->changed, (std::vector<std::string>{"command", "args", "type"}));
  EXPECT_EQ(merged->entry.dump(), R"({"tools":["overview"],"command":"/Applications/Elvarin.app/elvarin-mcp",)"
                                  R"("trust":true,"env":{"A":"1"},"type":"local","args":["--library","/Users/me/Tâches"]})");
  // an entry that is not an object is replaced by a new one
  const auto replaced = merge_json(R"({"mcpServers": {"elvarin": "x"}})", kCopilot, kLaunch);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->entry, new_entry(kCopilot, kLaunch));
}

// Harnesses rewrite their files in their own order and add their own members: the entry is what counts.
TEST(MergeJson, UpToDateWhateverTheOrderAndTheOtherMembers) {
  const std::string args = R"(["--library", "/Users/me/Tâches"])";
  const std::vector<std::pair<std::string, JsonShape>> cases = {
      {R"({"$version": 4, "mcpServers": {"elvarin": {"args": )" + args +
           R"(, "command": "/Applications/Elvarin.app/elvarin-mcp"}}})",
       kPlain},
      {R"({"mcpServers":{"elvarin":{"tools":["get_item"],"type":"local","args":)" + args +
           R"(,"command":"/Applications/Elvarin.app/elvarin-mcp"}}})",
       kCopilot},
  };
  for (const auto& [text, shape] : cases) {
    const auto merged = merge_json(text, shape, kLaunch);
    ASSERT_TRUE(merged.has_value()) << merged.error();
    EXPECT_TRUE(merged->changed.empty()) << text;
    EXPECT_EQ(merged->text, text);
  }
}

// The file keeps its indentation, line ends and byte order mark.
TEST(MergeJson, KeepsTheFilesLayout) {
  struct Case {
    std::string name;
    std::string before;
    std::string after;
  };
  const std::string entry4 = "\"elvarin\": {\n      \"command\": \"/Applications/Elvarin.app/elvarin-mcp\",\n      \"args\": [\n"
                             "        \"--library\",\n        \"/Users/me/Tâches\"\n      ]\n    }";
  const std::vector<Case> cases = {
      {"four spaces", "{\n    \"mcpServers\": {}\n}\n", "{\n    \"mcpServers\": {\n        " + std::string() +
           "\"elvarin\": {\n            \"command\": \"/Applications/Elvarin.app/elvarin-mcp\",\n            \"args\": [\n"
           "                \"--library\",\n                \"/Users/me/Tâches\"\n            ]\n        }\n    }\n}\n"},
      {"tabs", "{\n\t\"a\": 1\n}\n", "{\n\t\"a\": 1,\n\t\"mcpServers\": {\n\t\t\"elvarin\": {\n\t\t\t\"command\": "
           "\"/Applications/Elvarin.app/elvarin-mcp\",\n\t\t\t\"args\": [\n\t\t\t\t\"--library\",\n\t\t\t\t\"/Users/me/Tâches\"\n"
           "\t\t\t]\n\t\t}\n\t}\n}\n"},
      {"CRLF and no final line end", "{\r\n  \"a\": 1\r\n}", "{\r\n  \"a\": 1,\r\n  \"mcpServers\": {\r\n    \"elvarin\": {\r\n"
           "      \"command\": \"/Applications/Elvarin.app/elvarin-mcp\",\r\n      \"args\": [\r\n        \"--library\",\r\n"
           "        \"/Users/me/Tâches\"\r\n      ]\r\n    }\r\n  }\r\n}"},
      {"byte order mark", "\xEF\xBB\xBF{}\n", "\xEF\xBB\xBF" + std::string(kFreshConfig)},
  };
  for (const Case& c : cases) EXPECT_EQ(merged_text(c.before), c.after) << c.name;
}

TEST(MergeJson, RefusesWhatItCannotEditSafely) {
  const std::string invalid_prefix = "le fichier n'est pas du JSON valide (";
  const std::string invalid_suffix = ") : je ne le modifie pas";
  for (const char* text : {"{\"name\": \"caf\xe9\"}", "{,}", "{\"a\": 1 /* unclosed"}) {
    const auto merged = merge_json(text, kPlain, kLaunch);
    ASSERT_FALSE(merged.has_value()) << text;
    EXPECT_TRUE(merged.error().starts_with(invalid_prefix)) << merged.error();
    EXPECT_TRUE(merged.error().ends_with(invalid_suffix)) << merged.error();
    EXPECT_EQ(merged.error().find("json.exception"), std::string::npos) << merged.error();
    EXPECT_GT(merged.error().size(), invalid_prefix.size() + invalid_suffix.size()) << "no description";
  }
  // The parser would stop at the NUL byte, and the rewrite would drop what follows it.
  const std::string with_nul("{\"mcpServers\": {}}\0{\"other\": 1}", 31);
  EXPECT_EQ(merge_json(with_nul, kPlain, kLaunch).error(),
            "le fichier n'est pas du JSON valide (the text holds a NUL byte at byte 19) : je ne le modifie pas");
  EXPECT_EQ(merge_json("[1, 2]", kPlain, kLaunch).error(), "le fichier n'est pas un objet JSON : je ne le modifie pas");
  EXPECT_EQ(merge_json("\"text\"", kPlain, kLaunch).error(), "le fichier n'est pas un objet JSON : je ne le modifie pas");
  for (const char* text : {R"({"mcpServers": []})", R"({"mcpServers": null})"}) {
    EXPECT_EQ(merge_json(text, kPlain, kLaunch).error(), "« mcpServers » n'est pas un objet : je ne modifie pas le fichier");
  }
}

TEST(MergeJson, ParseErrorNamesThePlaceAndNeverQuotesTheFile) {
  EXPECT_EQ(merge_json(R"({"a" 1})", kPlain, kLaunch).error(),
            "le fichier n'est pas du JSON valide (parse error at line 1, column 6: syntax error while parsing "
            "object separator - unexpected number literal; expected ':') : je ne le modifie pas");
  // An unterminated string holding a token: the description says where, not what.
  const auto merged = merge_json(R"({"env": {"TOKEN": "sk-live-1234)", kPlain, kLaunch);
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error().find("sk-live"), std::string::npos) << merged.error();
  EXPECT_NE(merged.error().find("line 1, column"), std::string::npos) << merged.error();
}

// Editors accept comments and trailing commas, which a rewrite would lose: the user adds the entry.
TEST(MergeJson, CommentsOrTrailingCommasGiveTheEntryToPaste) {
  const std::string paste = "\"elvarin\": {\n  \"command\": \"/Applications/Elvarin.app/elvarin-mcp\",\n  \"args\": [\n"
                            "    \"--library\",\n    \"/Users/me/Tâches\"\n  ]\n}";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\n  // servers\n  \"mcpServers\": {}\n}", "le fichier contient des commentaires : ajoutez à la main dans « mcpServers » :\n"},
      {"{\"mcpServers\": {\"url\": \"http://x\" /* a // b */},}", "le fichier contient des commentaires : ajoutez à la main dans « mcpServers » :\n"},
      {R"({"mcpServers": {},})", "le fichier contient des virgules finales : ajoutez à la main dans « mcpServers » :\n"},
      {R"({"mcpServers": {"elvarin": {"command": "/old"},},})",
       "le fichier contient des virgules finales : ajoutez à la main dans « mcpServers » (à la place de l'entrée "
       "« elvarin ») :\n"},
  };
  for (const auto& [text, message] : cases) {
    const auto merged = merge_json(text, kPlain, kLaunch);
    ASSERT_FALSE(merged.has_value()) << text;
    EXPECT_EQ(merged.error(), message + paste) << text;
  }
  // ... and when the entry is already ours, nothing needs doing
  const std::string ours = "{\"mcpServers\": {\"elvarin\": {\"command\": \"/Applications/Elvarin.app/elvarin-mcp\", "
                           "\"args\": [\"--library\", \"/Users/me/Tâches\"],}}} // done\n";
  const auto merged = merge_json(ours, kPlain, kLaunch);
  ASSERT_TRUE(merged.has_value()) << merged.error();
  EXPECT_TRUE(merged->changed.empty());
}

TEST(JsonHasEntry, OnlyAnElvarinMemberOfTheServersObject) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {R"({"mcpServers": {"elvarin": {"command": "x"}}})", true},
      {R"({"mcpServers": {"elvarin": null}})", true},
      {"{\"mcpServers\": {\"elvarin\": {},}} // mine", true},
      {R"({"mcpServers": {"other": {}}})", false},
      {R"({"mcpServers": ["elvarin"]})", false},
      {R"({"elvarin": {}})", false},
      {R"([{"mcpServers": {"elvarin": {}}}])", false},
      {R"({"mcpServers": {"elvarin": {}},,})", false},
      {"", false},
  };
  for (const auto& [text, has] : cases) EXPECT_EQ(json_has_entry(text, kMcpServersKey), has) << text;
  EXPECT_TRUE(json_has_entry(R"({"servers": {"elvarin": {}}})", "servers"));
  EXPECT_FALSE(json_has_entry(R"({"mcpServers": {"elvarin": {}}})", "servers"));
}

TEST(GenericSnippet, ConfigurationThenOneLineCommand) {
  EXPECT_EQ(generic_snippet({"/opt/elvarin-mcp", "/Users/me/Mes tâches"}),
            R"({
  "mcpServers": {
    "elvarin": {
      "command": "/opt/elvarin-mcp",
      "args": [
        "--library",
        "/Users/me/Mes tâches"
      ]
    }
  }
}

Ou, en une ligne de commande (transport stdio) :
  /opt/elvarin-mcp --library '/Users/me/Mes tâches')");
  // invalid bytes in a path become U+FFFD in the JSON
  EXPECT_EQ(new_entry(kPlain, {"/bin/elvarin-mcp", "/lib\xff"}).dump(),
            "{\"command\":\"/bin/elvarin-mcp\",\"args\":[\"--library\",\"/lib\xEF\xBF\xBD\"]}");
}

}  // namespace
}  // namespace elvarin::harness
