// The catalogue agents read, the name tests, dispatch and the tool-result envelope.
#include "mcp/tools.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mcp/tool_library.hpp"

namespace elvarin::mcp {
namespace {

// The catalogue as agents must receive it, written out by hand: compact, keys in byte order.
const std::string kDay =
    R"({"description":"The user's local date, YYYY-MM-DD. Defaults to today's UTC date.",)"
    R"("pattern":"^\\d{4}-\\d{2}-\\d{2}$","type":"string"})";
const std::string kLimit =
    R"({"description":"Maximum number of items returned (default 100).","maximum":500,"minimum":1,"type":"integer"})";
const std::string kId =
    R"({"description":"Full id, or its last characters (at least 6; `short_id` is 8).","minLength":6,"type":"string"})";
const std::string kTitle = R"({"maxLength":500,"minLength":1,"type":"string"})";
const std::string kNote = R"({"maxLength":20000,"type":"string"})";
const std::string kStage =
    R"({"description":"captured = inbox (not yet planned), ready = active (shown in Today when planned for today, )"
    R"(otherwise in Anytime), reserved = someday/maybe.","enum":["captured","ready","reserved"],"type":"string"})";
const std::string kReadHints =
    R"({"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true})";

std::string date_or_null(const std::string& lead) {
  return R"({"description":")" + lead +
         R"(, YYYY-MM-DD.","pattern":"^\\d{4}-\\d{2}-\\d{2}$","type":["string","null"]})";
}

std::string write_hints(bool destructive, bool idempotent) {
  return std::string(R"({"destructiveHint":)") + (destructive ? "true" : "false") + R"(,"idempotentHint":)" +
         (idempotent ? "true" : "false") + R"(,"openWorldHint":false,"readOnlyHint":false})";
}

std::string tool(const std::string& hints, const std::string& description, const std::string& properties,
                 const std::string& required, const std::string& name, const std::string& title) {
  return R"({"annotations":)" + hints + R"(,"description":")" + description +
         R"(","inputSchema":{"additionalProperties":false,"properties":{)" + properties + "}" +
         (required.empty() ? "" : R"(,"required":[)" + required + "]") + R"(,"type":"object"},"name":")" + name +
         R"(","title":")" + title + R"("})";
}

const std::vector<std::string> kReadTools = {
    tool(kReadHints,
         "Start here. Returns the number of items in each view (inbox, today, upcoming, anytime, someday), the "
         "number of open projects, and the list of areas (domains) and labels.",
         R"("today":)" + kDay, "", "overview", "Overview of the library"),
    tool(kReadHints,
         "Lists the items of one view, in display order: inbox (captured, not yet planned), today (planned for today "
         "or overdue, including the evening part), upcoming (planned for a later day), anytime (ready, no date), "
         "someday (parked), logbook (done or dropped), trash. Notes are only previewed; use get_item for the full "
         "text.",
         R"("limit":)" + kLimit + R"(,"today":)" + kDay +
             R"(,"view":{"enum":["inbox","today","upcoming","anytime","someday","logbook","trash"],"type":"string"})",
         R"("view")", "list_view", "List the items of a view"),
    tool(kReadHints,
         "Searches titles and notes of tasks and projects (not the trash). Open items come first, then the most "
         "recently modified. Matching ignores case for ASCII letters only.",
         R"("limit":)" + kLimit + R"(,"query":{"maxLength":200,"minLength":1,"type":"string"})", R"("query")",
         "search_items", "Search tasks and projects"),
    tool(kReadHints, "Lists projects (plans) with their progress (done / total tasks).",
         R"("include_closed":{"description":"Also list done or dropped projects (default false).","type":"boolean"},)"
         R"("limit":)" + kLimit,
         "", "list_plans", "List projects"),
    tool(kReadHints,
         "Shows one task, project or section: full note, steps (checklist), labels, attached documents (name and "
         "size only, never their content), and, for a project, its tasks and progress.",
         R"("id":)" + kId, R"("id")", "get_item", "Show one item in full"),
};

const std::vector<std::string> kWriteTools = {
    tool(write_hints(false, false),
         "Creates a task (default) or a project. Without `stage`, it goes to the inbox (captured) unless a "
         "`planned_on` or `due_on` date is given, in which case it is ready. Returns the created item.",
         R"("due_on":)" + date_or_null("Deadline") +
             R"(,"evening":{"description":"Plan it for the evening part of the day.","type":"boolean"})"
             R"(,"kind":{"enum":["task","plan"],"type":"string"},"note":)" + kNote +
             R"(,"plan_id":{"description":"Project that contains this task (id or last characters).","type":"string"})"
             R"(,"planned_on":)" + date_or_null("Day the item is planned for (shows in Today that day)") +
             R"(,"stage":)" + kStage + R"(,"title":)" + kTitle,
         R"("title")", "create_item", "Create a task or project"),
    tool(write_hints(true, true),
         "Changes the given fields of an item and leaves the others untouched. Giving `title` or `note` replaces "
         "the previous text. Pass `null` for `planned_on` or `due_on` to clear the date. Does not complete or trash "
         "the item (see set_state and set_trashed).",
         R"("due_on":)" + date_or_null("Deadline, or null to clear") + R"(,"evening":{"type":"boolean"},"id":)" + kId +
             R"(,"note":)" + kNote + R"(,"planned_on":)" +
             date_or_null("Day the item is planned for, or null to clear") + R"(,"stage":)" + kStage +
             R"(,"title":)" + kTitle,
         R"("id")", "update_item", "Edit a task or project"),
    tool(write_hints(false, true),
         "Marks an item done, dropped (abandoned), or pending again (reopen). Completed items move to the logbook.",
         R"("id":)" + kId + R"(,"state":{"enum":["done","dropped","pending"],"type":"string"})", R"("id","state")",
         "set_state", "Complete, drop or reopen an item"),
    tool(write_hints(false, true),
         "Moves an item to the trash (`trashed: true`) or takes it out again (`trashed: false`). The item is never "
         "deleted for good: the user empties the trash in the app.",
         R"("id":)" + kId + R"(,"trashed":{"type":"boolean"})", R"("id","trashed")", "set_trashed",
         "Move an item to the trash or restore it"),
};

std::string json_array(const std::vector<std::string>& elements) {
  std::string text = "[";
  for (const auto& element : elements) text += (text.size() > 1 ? "," : "") + element;
  return text + "]";
}

TEST(Catalogue, ReadOnlyCatalogueListsTheFiveReadTools) {
  EXPECT_EQ(write_compact(definitions(false)), json_array(kReadTools));
}

TEST(Catalogue, EditableCatalogueAppendsTheFourWriteTools) {
  std::vector<std::string> all = kReadTools;
  all.insert(all.end(), kWriteTools.begin(), kWriteTools.end());
  EXPECT_EQ(write_compact(definitions(true)), json_array(all));
  EXPECT_EQ(write_compact(write_definitions()), json_array(kWriteTools));
}

TEST(ToolNames, ExistAndWriteFollowTheNineNamesExactly) {
  struct Case {
    std::string_view name;
    bool exists;
    bool writes;
  };
  const Case cases[] = {
      {"overview", true, false},    {"list_view", true, false},   {"search_items", true, false},
      {"list_plans", true, false},  {"get_item", true, false},    {"create_item", true, true},
      {"update_item", true, true},  {"set_state", true, true},    {"set_trashed", true, true},
      {"Overview", false, false},   {"create_item ", false, false}, {"", false, false},
      {"delete_item", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exists(c.name), c.exists) << c.name;
    EXPECT_EQ(is_write(c.name), c.writes) << c.name;
  }
}

TEST(ToolResult, SuccessCarriesTheValueAsCompactText) {
  EXPECT_EQ(write_compact(success(Json{{"b", 1}, {"a", "é"}})),
            R"({"content":[{"text":"{\"a\":\"é\",\"b\":1}","type":"text"}],"isError":false})");
}

TEST(ToolResult, FailureCarriesTheTextAsItIs) {
  EXPECT_EQ(write_compact(failure("limit must be an integer between 1 and 500")),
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

TEST(KeptResults, ReadAnswersStandUntilTheProjectionChanges) {
  ToolLibrary library;
  library.app().task({.title = "first"});
  KeptResults kept;
  const Json arguments = {{"view", "inbox"}};
  const auto inbox_total = [&] { return result_value(kept.call(library.engine(), "list_view", arguments))["total"]; };

  EXPECT_EQ(inbox_total(), 1);
  EXPECT_EQ(inbox_total(), 1) << "asked again over the same projection";
  library.app().task({.title = "second"});
  EXPECT_EQ(inbox_total(), 2) << "another device wrote in between";
  // A write tool always runs, and what it changed is read afresh.
  result_value(kept.call(library.engine(), "create_item", {{"title", "third"}}));
  EXPECT_EQ(inbox_total(), 3);
  // A failure is answered again, never kept.
  const Json too_short = {{"id", "abc"}};
  EXPECT_EQ(result_error(kept.call(library.engine(), "get_item", too_short)), "id too short: give at least 6 characters");
  EXPECT_EQ(result_error(kept.call(library.engine(), "get_item", too_short)), "id too short: give at least 6 characters");
}

}  // namespace
}  // namespace elvarin::mcp
