// The catalogue agents read, the name tests, dispatch and the tool-result envelope.
#include "mcp/tools.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "tests/mcp/tool_library.hpp"
#include "tests/support/files.hpp"

namespace elvarin::mcp {
namespace {

// The catalogue agents receive, byte for byte: catalogue.golden holds the editable catalogue, one tool
// per line in order. After a deliberate change to a tool's definition, run this test with
// ELVARIN_UPDATE_GOLDEN=1 to rewrite the file, then review its diff: a new tool only adds a line.
constexpr std::size_t kToolCount = 12;
// The lines of the read tools, which are the whole catalogue while editing is not allowed.
constexpr std::size_t kReadToolLines[] = {0, 1, 2, 3, 4, 9};
const std::filesystem::path kGoldenCatalogue = ELVARIN_CATALOGUE_GOLDEN;

std::vector<std::string> golden_tools() {
  if (platform::variable("ELVARIN_UPDATE_GOLDEN")) {
    std::string text;
    for (const Json& tool : definitions(true)) text += write_compact(tool) + "\n";
    testing::write_text(kGoldenCatalogue, text);
  }
  std::istringstream lines(testing::read_text(kGoldenCatalogue));
  std::vector<std::string> tools;
  for (std::string line; std::getline(lines, line);) tools.push_back(line);
  return tools;
}

std::string json_array(std::span<const std::string> elements) {
  std::string text = "[";
  for (const auto& element : elements) text += (text.size() > 1 ? "," : "") + element;
  return text + "]";
}

TEST(Catalogue, ReadOnlyCatalogueListsTheReadToolsInOrder) {
  const std::vector<std::string> tools = golden_tools();
  ASSERT_EQ(tools.size(), kToolCount) << kGoldenCatalogue;
  std::vector<std::string> read_tools;
  for (std::size_t line : kReadToolLines) read_tools.push_back(tools[line]);
  EXPECT_EQ(write_compact(definitions(false)), json_array(read_tools));
}

TEST(Catalogue, EditableCatalogueListsEveryToolInOrder) {
  const std::vector<std::string> tools = golden_tools();
  EXPECT_EQ(tools.size(), kToolCount) << kGoldenCatalogue;
  EXPECT_EQ(write_compact(definitions(true)), json_array(tools));
}

TEST(ToolNames, ExistAndWriteFollowTheToolNamesExactly) {
  struct Case {
    std::string_view name;
    bool exists;
    bool writes;
  };
  const Case cases[] = {
      {"overview", true, false},    {"list_view", true, false},   {"search_items", true, false},
      {"list_plans", true, false},  {"get_item", true, false},    {"create_item", true, true},
      {"update_item", true, true},  {"set_state", true, true},    {"set_trashed", true, true},
      {"find_items", true, false},  {"create_items", true, true}, {"edit_items", true, true},
      {"Overview", false, false},   {"create_item ", false, false}, {"", false, false},
      {"delete_item", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exists(c.name), c.exists) << c.name;
    EXPECT_EQ(is_write(c.name), c.writes) << c.name;
  }
}

TEST(ToolResult, SuccessCarriesTheValueAsCompactText) {
  EXPECT_EQ(write_compact(tool_result(success(Json{{"b", 1}, {"a", "é"}}))),
            R"({"content":[{"text":"{\"a\":\"é\",\"b\":1}","type":"text"}],"isError":false})");
}

TEST(ToolResult, FailureCarriesTheTextAsItIs) {
  EXPECT_EQ(write_compact(tool_result(failure("limit must be an integer between 1 and 500"))),
            R"({"content":[{"text":"limit must be an integer between 1 and 500","type":"text"}],"isError":true})");
}

TEST(ToolCall, UnknownNameIsAFailureNotAnException) {
  ToolLibrary library;
  EXPECT_EQ(result_error(library.call("delete_item", Json::object())), "unknown tool: delete_item");
}

TEST(ToolCall, ArgumentsThatAreNoObjectCountAsNoArguments) {
  ToolLibrary library;
  for (const Json& arguments : {Json(nullptr), Json::array({"inbox"}), Json("inbox"), Json(3)}) {
    EXPECT_EQ(result_error(library.call("list_view", arguments)), "missing or invalid argument: view (string expected)")
        << arguments.dump();
  }
}

TEST(ToolCall, ArgumentsNoToolReadsAreIgnored) {
  ToolLibrary library;
  const Json value = result_value(library.call("list_view", {{"view", "inbox"}, {"colour", "red"}}));
  EXPECT_EQ(value.at("view"), "inbox");
}

}  // namespace
}  // namespace elvarin::mcp

namespace elvarin::mcp {
namespace {

Json kept_call(KeptResults& kept, engine::Engine& engine, std::string_view tool, const Json& arguments) {
  return tool_result(kept.call(engine, tool, arguments));
}

TEST(KeptResults, ReadAnswersStandUntilTheProjectionChanges) {
  ToolLibrary library;
  library.app().task({.title = "first"});
  KeptResults kept;
  const Json arguments = {{"view", "inbox"}};
  const auto inbox_total = [&] {
    return result_value(kept_call(kept, library.engine(), "list_view", arguments))["total"];
  };

  EXPECT_EQ(inbox_total(), 1);
  EXPECT_EQ(inbox_total(), 1) << "asked again over the same projection";
  library.app().task({.title = "second"});
  EXPECT_EQ(inbox_total(), 2) << "another device wrote in between";
  // A write tool always runs, and what it changed is read afresh.
  result_value(kept_call(kept, library.engine(), "create_item", {{"title", "third"}}));
  EXPECT_EQ(inbox_total(), 3);
  // A failure is answered again, never kept.
  const Json too_short = {{"id", "abc"}};
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(result_error(kept_call(kept, library.engine(), "get_item", too_short)),
              "id too short: give at least 6 characters");
  }
}

TEST(KeptResults, DistinctQuestionsKeepNoMoreThanTheBudgetAndDropTheOldestFirst) {
  ToolLibrary library;
  library.app().task({.title = "tea"});
  constexpr std::size_t kBudget = 4096;
  KeptResults kept(kBudget);
  const auto search = [&](int n) {
    return result_value(kept_call(kept, library.engine(), "search_items", {{"query", "tea" + std::to_string(n)}}));
  };
  const Json first = search(0);
  std::size_t most = 0;
  for (int n = 1; n < 200; ++n) {
    search(n);
    most = std::max(most, kept.kept_bytes());
  }
  EXPECT_LE(most, kBudget);
  EXPECT_GT(most, kBudget / 2) << "the budget is used, not emptied at every step";
  // Dropped, then built again alike.
  EXPECT_EQ(search(0), first);
}

}  // namespace
}  // namespace elvarin::mcp
