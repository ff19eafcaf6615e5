// The write tools: what they hand the engine, what they return, and that a bad argument writes nothing.
#include <gtest/gtest.h>

#include <string>

#include "tests/mcp/tool_library.hpp"

namespace elvarin::mcp {
namespace {

using testing::day;

std::vector<std::string> view_titles(ToolLibrary& library, std::string_view view) {
  std::vector<std::string> out;
  const Json listed = result_value(library.call("list_view", {{"view", view}}));
  for (const auto& item : listed.at("items")) {
    out.push_back(item.at("title").get<std::string>());
  }
  return out;
}

TEST(CreateItem, TitleAloneMakesAnInboxTask) {
  ToolLibrary library;
  const Json item = result_value(library.call("create_item", {{"title", "  Call the bank  "}}));
  EXPECT_EQ(item.at("title"), "Call the bank");
  EXPECT_EQ(item.at("kind"), "task");
  EXPECT_EQ(item.at("state"), "pending");
  EXPECT_EQ(item.at("stage"), "captured");
  EXPECT_EQ(item.at("evening"), false);
  EXPECT_EQ(item.at("in_trash"), false);
  EXPECT_EQ(item.at("has_note"), false);
  EXPECT_EQ(item.at("updated_at_ms"), kNowMs);
  for (std::string_view key : {"planned_on", "due_on", "plan_id", "closed_at_ms"}) {
    EXPECT_TRUE(item.at(key).is_null()) << key;
  }
  EXPECT_TRUE(item.contains("data_notice"));
  EXPECT_EQ(view_titles(library, "inbox"), std::vector<std::string>{"Call the bank"});
}

TEST(CreateItem, StageDefaultsToReadyOnlyForADatedItem) {
  struct Case {
    Json arguments;
    std::string_view stage;
  };
  const Case cases[] = {
      {{{"title", "t"}, {"due_on", "2025-04-01"}}, "ready"},
      {{{"title", "t"}, {"planned_on", "2025-04-01"}}, "ready"},
      {{{"title", "t"}, {"planned_on", nullptr}}, "captured"},
      {{{"title", "t"}, {"planned_on", "2025-04-01"}, {"stage", "reserved"}}, "reserved"},
      {{{"title", "t"}, {"stage", "ready"}}, "ready"},
  };
  ToolLibrary library;
  for (const auto& c : cases) {
    EXPECT_EQ(result_value(library.call("create_item", c.arguments)).at("stage"), c.stage) << c.arguments;
  }
}

TEST(CreateItem, SetsTheFieldsGiven) {
  ToolLibrary library;
  const Json item = result_value(library.call("create_item", {{"title", "Trip"},
                                                              {"kind", "plan"},
                                                              {"note", "  as written\n"},
                                                              {"planned_on", "2025-03-12"},
                                                              {"due_on", "2025-03-20"},
                                                              {"evening", true}}));
  EXPECT_EQ(item.at("kind"), "plan");
  EXPECT_EQ(item.at("note_preview"), "  as written\n");
  EXPECT_EQ(item.at("planned_on"), "2025-03-12");
  EXPECT_EQ(item.at("due_on"), "2025-03-20");
  EXPECT_EQ(item.at("evening"), true);

  const Json task = result_value(
      library.call("create_item", {{"title", "Pack"}, {"kind", nullptr}, {"plan_id", item.at("short_id")}}));
  EXPECT_EQ(task.at("kind"), "task");
  EXPECT_EQ(task.at("plan_id"), item.at("id"));
}

TEST(CreateItem, RefusesBadArgumentsAndWritesNothing) {
  ToolLibrary library;
  const auto task = library.app().task({.title = "a task"});
  struct Case {
    Json arguments;
    std::string error;
  };
  const Case cases[] = {
      {Json::object(), "missing or invalid argument: title (string expected)"},
      {{{"title", repeat("x", 600)}}, "title is longer than 500 characters"},
      {{{"title", " "}}, "title must not be empty"},
      {{{"title", "t"}, {"kind", "section"}}, "kind must be one of: task, plan"},
      {{{"title", "t"}, {"kind", repeat("x", 17)}}, "kind is longer than 16 characters"},
      {{{"title", "t"}, {"planned_on", ""}}, "planned_on must be a date formatted YYYY-MM-DD, or null"},
      {{{"title", "t"}, {"due_on", "tomorrow"}}, "due_on must be a date formatted YYYY-MM-DD, or null"},
      {{{"title", "t"}, {"note", repeat("é", 20001)}}, "note is longer than 20000 characters"},
      {{{"title", "t"}, {"stage", "Ready"}}, "stage must be one of: captured, ready, reserved"},
      {{{"title", "t"}, {"evening", "yes"}}, "evening must be a boolean"},
      {{{"title", "t"}, {"plan_id", "12345"}}, "id too short: give at least 6 characters"},
      {{{"title", "t"}, {"plan_id", repeat("0", 65)}}, "plan_id is longer than 64 characters"},
      {{{"title", "t"}, {"plan_id", task.text()}}, "plan_id does not designate a project"},
      // Each tool reads its arguments in a fixed order and reports the first bad one.
      {{{"title", "t"}, {"kind", "section"}, {"planned_on", ""}}, "kind must be one of: task, plan"},
      {{{"title", "t"}, {"stage", "x"}, {"due_on", 1}}, "due_on must be a date formatted YYYY-MM-DD, or null"},
  };
  for (const auto& c : cases) EXPECT_EQ(result_error(library.call("create_item", c.arguments)), c.error) << c.arguments;
  EXPECT_EQ(library.server_journal(), "");
}

class ExistingTask : public ::testing::Test {
 protected:
  void SetUp() override {
    id_ = library_.app()
              .task({.title = "Pack", .note = "bags", .stage = model::Stage::Ready, .planned_on = day("2025-03-12"),
                     .slot = model::Slot::Evening, .due_on = day("2025-03-14")})
              .text();
  }

  Json call(std::string_view tool, Json arguments) {
    arguments["id"] = id_;
    return library_.call(tool, arguments);
  }

  ToolLibrary library_;
  std::string id_;
};

TEST_F(ExistingTask, UpdateChangesOnlyTheFieldsGiven) {
  const Json item = result_value(call("update_item", {{"title", " Pack light "}, {"due_on", nullptr}}));
  EXPECT_EQ(item.at("title"), "Pack light");
  EXPECT_TRUE(item.at("due_on").is_null());
  EXPECT_EQ(item.at("planned_on"), "2025-03-12");
  EXPECT_EQ(item.at("note_preview"), "bags");
  EXPECT_EQ(item.at("evening"), true);
  EXPECT_EQ(item.at("stage"), "ready");
  EXPECT_EQ(item.at("updated_at_ms"), kNowMs);
}

TEST_F(ExistingTask, UpdateCountsFalseNullAndEmptyValuesAsChanges) {
  EXPECT_EQ(result_value(call("update_item", {{"evening", false}})).at("evening"), false);
  EXPECT_TRUE(result_value(call("update_item", {{"planned_on", nullptr}})).at("planned_on").is_null());
  EXPECT_EQ(result_value(call("update_item", {{"note", ""}})).at("has_note"), false);
  EXPECT_EQ(result_value(call("update_item", {{"stage", "reserved"}})).at("stage"), "reserved");
}

TEST_F(ExistingTask, UpdateRefusesBadArgumentsAndWritesNothing) {
  struct Case {
    Json arguments;
    std::string error;
  };
  const Case cases[] = {
      {Json::object(), "nothing to change: give at least one field besides id"},
      {{{"colour", "red"}}, "nothing to change: give at least one field besides id"},
      {{{"title", "   "}, {"note", "fine"}}, "title must not be empty"},
      {{{"note", 3}, {"stage", "nope"}}, "note must be a string"},
      {{{"stage", "nope"}, {"planned_on", "x"}}, "stage must be one of: captured, ready, reserved"},
      {{{"planned_on", "x"}, {"due_on", "y"}}, "planned_on must be a date formatted YYYY-MM-DD, or null"},
      {{{"due_on", "y"}, {"evening", 1}}, "due_on must be a date formatted YYYY-MM-DD, or null"},
      {{{"evening", 1}}, "evening must be a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(result_error(call("update_item", c.arguments)), c.error) << c.arguments;
  EXPECT_EQ(library_.server_journal(), "");
}

TEST_F(ExistingTask, SetStateClosesAndReopens) {
  const Json done = result_value(call("set_state", {{"state", "done"}}));
  EXPECT_EQ(done.at("state"), "done");
  EXPECT_EQ(done.at("closed_at_ms"), kNowMs);
  EXPECT_EQ(view_titles(library_, "logbook"), std::vector<std::string>{"Pack"});

  const Json reopened = result_value(call("set_state", {{"state", "pending"}}));
  EXPECT_EQ(reopened.at("state"), "pending");
  EXPECT_TRUE(reopened.at("closed_at_ms").is_null());

  EXPECT_EQ(result_value(call("set_state", {{"state", "dropped"}})).at("state"), "dropped");
}

TEST_F(ExistingTask, SetStateAcceptsOnlyTheThreeExactStates) {
  for (const Json& state : {Json("Done"), Json("closed"), Json("")}) {
    EXPECT_EQ(result_error(call("set_state", {{"state", state}})), "state must be one of: done, dropped, pending");
  }
  EXPECT_EQ(result_error(call("set_state", Json::object())), "missing or invalid argument: state (string expected)");
  EXPECT_EQ(library_.server_journal(), "");
}

TEST_F(ExistingTask, SetTrashedMovesToTheTrashAndBack) {
  EXPECT_EQ(result_value(call("set_trashed", {{"trashed", true}})).at("in_trash"), true);
  EXPECT_EQ(view_titles(library_, "trash"), std::vector<std::string>{"Pack"});
  EXPECT_EQ(view_titles(library_, "anytime"), std::vector<std::string>{});
  EXPECT_EQ(view_titles(library_, "upcoming"), std::vector<std::string>{});

  EXPECT_EQ(result_value(call("set_trashed", {{"trashed", false}})).at("in_trash"), false);
  EXPECT_EQ(view_titles(library_, "upcoming"), std::vector<std::string>{"Pack"});
  EXPECT_EQ(view_titles(library_, "trash"), std::vector<std::string>{});
}

TEST_F(ExistingTask, SetTrashedNeedsABoolean) {
  for (const Json& arguments : {Json::object(), Json{{"trashed", nullptr}}}) {
    EXPECT_EQ(result_error(call("set_trashed", arguments)), "missing or invalid argument: trashed (boolean expected)");
  }
  EXPECT_EQ(result_error(call("set_trashed", {{"trashed", "true"}})), "trashed must be a boolean");
  EXPECT_EQ(library_.server_journal(), "");
}

TEST(WriteTools, ResolveTheIdBeforeAnyOtherArgument) {
  ToolLibrary library;
  for (std::string_view tool : {"update_item", "set_state", "set_trashed"}) {
    EXPECT_EQ(result_error(library.call(tool, {{"id", "abcdef"}, {"state", "x"}, {"trashed", 1}})),
              "no item has an id ending with \u201Cabcdef\u201D")
        << tool;
    EXPECT_EQ(result_error(library.call(tool, Json::object())), "missing or invalid argument: id (string expected)")
        << tool;
  }
}

TEST(WriteTools, ReportTheEnginesRefusal) {
  ToolLibrary library;
  const auto task = library.app().task({.title = "Pack"});
  library.open_read_only();
  const std::string refusal = "cannot change the library: the library is open read-only";
  EXPECT_EQ(result_error(library.call("create_item", {{"title", "t"}})), refusal);
  EXPECT_EQ(result_error(library.call("update_item", {{"id", task.text()}, {"title", "t"}})), refusal);
  EXPECT_EQ(result_error(library.call("set_state", {{"id", task.text()}, {"state", "done"}})), refusal);
  EXPECT_EQ(result_error(library.call("set_trashed", {{"id", task.text()}, {"trashed", true}})), refusal);
}

}  // namespace
}  // namespace elvarin::mcp
