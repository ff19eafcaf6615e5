// edit_items: changes to many items in one call, moves between projects, sections and areas, labels
// and steps, as one commit; every refusal names its entry and writes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/tools.hpp"
#include "sync/journal.hpp"
#include "tests/mcp/tool_library.hpp"

namespace elvarin::mcp {
namespace {

using testing::day;
using testing::time_of_day;

class EditItems : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& app = library_.app();
    home_ = app.area("Home");
    errand_ = app.label("errand");
    urgent_ = app.label("urgent");
    report_ = app.project({.title = "Report", .stage = model::Stage::Ready, .area = home_});
    drafts_ = app.section(report_, "Drafts");
    garden_ = app.project({.title = "Garden", .stage = model::Stage::Ready});
    beds_ = app.section(garden_, "Beds");
    task_ = app.task({.title = "Paint", .section = {}, .planned_on = day("2025-03-11"),
                      .alert_at = time_of_day("08:00")});
    first_step_ = app.step(task_, "buy paint");
    second_step_ = app.step(task_, "tape", true);
    app.tag(task_, urgent_);
    other_ = app.task({.title = "Other"});
    other_step_ = app.step(other_, "elsewhere");
  }

  Json edit(const Json& edits) { return result_value(library_.call("edit_items", {{"edits", edits}})); }
  Json edit_task(Json fields) {
    fields["id"] = task_.text();
    return edit(Json::array({fields})).at("items")[0];
  }

  ToolLibrary library_;
  model::DomainId home_ = model::DomainId::new_v7();
  model::LabelId errand_ = model::LabelId::new_v7(), urgent_ = model::LabelId::new_v7();
  model::ItemId report_ = model::ItemId::new_v7(), drafts_ = model::ItemId::new_v7();
  model::ItemId garden_ = model::ItemId::new_v7(), beds_ = model::ItemId::new_v7();
  model::ItemId task_ = model::ItemId::new_v7(), other_ = model::ItemId::new_v7();
  model::StepId first_step_ = model::StepId::new_v7(), second_step_ = model::StepId::new_v7();
  model::StepId other_step_ = model::StepId::new_v7();
};

TEST_F(EditItems, MoveBetweenProjectsSectionsAndAreas) {
  struct Case {
    Json fields;
    Json plan_id;
    Json section_id;
    Json domain_id;
  };
  const Json none = nullptr;
  const Case cases[] = {
      {{{"plan", report_.text()}}, report_.text(), none, none},
      {{{"section", last8(beds_.text())}}, garden_.text(), beds_.text(), none},
      // Into a project again: out of its section, unless one of that project is given.
      {{{"plan", garden_.text()}}, garden_.text(), none, none},
      {{{"plan", report_.text()}, {"section", drafts_.text()}}, report_.text(), drafts_.text(), none},
      {{{"section", nullptr}}, report_.text(), none, none},
      {{{"area", "Home"}}, none, none, home_.text()},
      {{{"area", nullptr}}, none, none, none},
      {{{"section", beds_.text()}}, garden_.text(), beds_.text(), none},
      {{{"plan", nullptr}}, none, none, none},
      {{{"plan", nullptr}, {"area", home_.text()}}, none, none, home_.text()},
  };
  for (const auto& c : cases) {
    const Json item = edit_task(c.fields);
    EXPECT_EQ(item.at("plan_id"), c.plan_id) << c.fields;
    EXPECT_EQ(item.at("section_id"), c.section_id) << c.fields;
    EXPECT_EQ(item.at("domain_id"), c.domain_id) << c.fields;
  }
  // A project moves between areas, keeping its tasks.
  const Json project = edit(Json::array({{{"id", report_.text()}, {"area", nullptr}}})).at("items")[0];
  EXPECT_TRUE(project.at("domain_id").is_null());
  EXPECT_EQ(project.at("children").at("total"), 1);
}

TEST_F(EditItems, ChangeFieldsStateTrashAndReminder) {
  Json item =
      edit_task({{"title", " Paint the hall "}, {"due_on", "2025-03-20"}, {"evening", true}, {"stage", "ready"}});
  EXPECT_EQ(item.at("title"), "Paint the hall");
  EXPECT_EQ(item.at("due_on"), "2025-03-20");
  EXPECT_EQ(item.at("evening"), true);
  EXPECT_EQ(item.at("alert_at"), "08:00");

  item = edit_task({{"reminder", "07:30"}});
  EXPECT_EQ(item.at("alert_at"), "07:30");
  item = edit_task({{"planned_on", nullptr}});
  EXPECT_TRUE(item.at("planned_on").is_null());
  EXPECT_TRUE(item.at("alert_at").is_null()) << "the reminder goes with its day";

  item = edit_task({{"state", "done"}});
  EXPECT_EQ(item.at("state"), "done");
  EXPECT_EQ(item.at("closed_at_ms"), kNowMs);
  item = edit_task({{"state", "pending"}, {"trashed", true}});
  EXPECT_EQ(item.at("state"), "pending");
  EXPECT_TRUE(item.at("closed_at_ms").is_null());
  EXPECT_EQ(item.at("in_trash"), true);
}

TEST_F(EditItems, ChangeLabelsOnlyWhereTheLinkChanges) {
  Json item = edit_task({{"add_labels", {"errand"}}, {"remove_labels", {urgent_.text()}}});
  EXPECT_EQ(item.at("labels"), Json::array({"errand"}));
  auto ops = sync::read_ops(library_.server_journal()).ops;
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].entity, "item_label");
  EXPECT_EQ(ops[0].entity_id, task_.text() + ":" + errand_.text());
  EXPECT_EQ(ops[0].change.fields.at("on"), sync::Value(true));
  EXPECT_EQ(ops[1].entity_id, task_.text() + ":" + urgent_.text());
  EXPECT_EQ(ops[1].change.fields.at("on"), sync::Value(false));

  const std::string before = library_.server_journal();
  item = edit_task({{"add_labels", {"errand"}}, {"remove_labels", {"urgent"}}});
  EXPECT_EQ(item.at("labels"), Json::array({"errand"}));
  EXPECT_EQ(library_.server_journal(), before) << "a linked label added, an unlinked one removed: nothing to write";
}

TEST_F(EditItems, AddCheckUncheckAndRenameThisItemsSteps) {
  const Json item = edit_task({{"add_steps", {"brushes", " rollers "}},
                               {"check_steps", {last8(first_step_.text())}},
                               {"uncheck_steps", {second_step_.text()}},
                               {"rename_steps", {{{"id", last8(second_step_.text())}, {"title", "masking tape"}}}}});
  const Json expected = Json::array({
      {{"short_id", last8(first_step_.text())}, {"title", "buy paint"}, {"done", true}},
      {{"short_id", last8(second_step_.text())}, {"title", "masking tape"}, {"done", false}},
  });
  ASSERT_EQ(item.at("steps").size(), 4u);
  EXPECT_EQ(item.at("steps")[0], expected[0]);
  EXPECT_EQ(item.at("steps")[1], expected[1]);
  EXPECT_EQ(item.at("steps")[2].at("title"), "brushes");
  EXPECT_EQ(item.at("steps")[3].at("title"), "rollers");

  const auto steps = library_.engine().store().list_steps(task_).value();
  EXPECT_EQ(steps[0].closed_at, static_cast<std::int64_t>(kNowMs));
  EXPECT_EQ(steps[1].closed_at, std::nullopt);
  // Step changes write the steps only: the item itself is not written.
  for (const auto& op : sync::read_ops(library_.server_journal()).ops) EXPECT_EQ(op.entity, "step");
}

TEST_F(EditItems, ChangeManyItemsInOneCommit) {
  library_.engine();
  const std::size_t appends_before = library_.appends();
  const Json edited = edit(Json::array({{{"id", task_.text()}, {"state", "done"}},
                                        {{"id", last8(other_.text())}, {"state", "done"}},
                                        {{"id", report_.text()}, {"title", "Annual report"}}}));
  EXPECT_EQ(library_.appends(), appends_before + 1);
  ASSERT_EQ(edited.at("items").size(), 3u);
  EXPECT_EQ(edited.at("items")[1].at("state"), "done");
  EXPECT_EQ(edited.at("items")[2].at("title"), "Annual report");
  EXPECT_TRUE(edited.contains("data_notice"));

  engine::Engine reader = library_.replay();
  EXPECT_EQ(reader.store().dump().value(), library_.engine().store().dump().value());
  for (const auto& item : edited.at("items")) {
    const Json arguments = {{"id", item.at("id")}};
    EXPECT_EQ(call(reader, "get_item", arguments).text, call(library_.engine(), "get_item", arguments).text);
  }
}

TEST_F(EditItems, RefuseAnyBadEntryNamingItAndWriteNothing) {
  const std::string task = task_.text();
  struct Case {
    Json edits;
    std::string error;
  };
  const Case cases[] = {
      {nullptr, "edits must be an array of 1 to 50 entries"},
      {Json::array(), "edits must be an array of 1 to 50 entries"},
      {Json::array({{{"id", task}}}), "edits[0]: nothing to change: give at least one field besides id"},
      {Json::array({{{"id", task}, {"add_steps", Json::array()}}}),
       "edits[0]: nothing to change: give at least one field besides id"},
      {Json::array({{{"title", "x"}}}), "edits[0]: missing or invalid argument: id (string expected)"},
      {Json::array({{{"id", task}, {"title", "x"}}, {{"id", last8(task)}, {"note", "y"}}}),
       "edits[1]: the same item as edits[0]: give all its changes in one entry"},
      {Json::array({{{"id", task}, {"title", "x"}}, {{"id", other_.text()}, {"state", "finished"}}}),
       "edits[1]: state must be one of: done, dropped, pending"},
      {Json::array({{{"id", report_.text()}, {"plan", garden_.text()}}}),
       "edits[0]: a project moves only between areas"},
      {Json::array({{{"id", drafts_.text()}, {"area", "Home"}}}), "edits[0]: a section does not move"},
      {Json::array({{{"id", task}, {"plan", report_.text()}, {"area", "Home"}}}),
       "edits[0]: give plan or area, not both"},
      {Json::array({{{"id", task}, {"plan", report_.text()}, {"section", beds_.text()}}}),
       "edits[0]: section belongs to another project than plan"},
      {Json::array({{{"id", task}, {"plan", other_.text()}}}), "edits[0]: plan does not designate a project"},
      {Json::array({{{"id", task}, {"section", garden_.text()}}}), "edits[0]: section does not designate a section"},
      {Json::array({{{"id", other_.text()}, {"reminder", "09:00"}}}), "edits[0]: reminder needs planned_on"},
      {Json::array({{{"id", task}, {"planned_on", nullptr}, {"reminder", "09:00"}}}),
       "edits[0]: reminder needs planned_on"},
      {Json::array({{{"id", task}, {"add_labels", {"errand"}}, {"remove_labels", {errand_.text()}}}}),
       "edits[0]: label " + errand_.text() + " is both added and removed"},
      {Json::array({{{"id", task}, {"check_steps", {last8(other_step_.text())}}}}),
       "edits[0]: no step of this item has an id ending with \u201C" + last8(other_step_.text()) + "\u201D"},
      {Json::array({{{"id", task}, {"check_steps", {first_step_.text()}}, {"uncheck_steps", {first_step_.text()}}}}),
       "edits[0]: step " + first_step_.text() + " is both checked and unchecked"},
      {Json::array({{{"id", task}, {"rename_steps", {{{"id", first_step_.text()}}}}}}),
       "edits[0]: rename_steps[0]: missing or invalid argument: title (string expected)"},
      {Json::array({{{"id", task}, {"rename_steps", {"x"}}}}),
       "edits[0]: rename_steps must be an array of at most 100 objects with id and title"},
      {Json::array({{{"id", task}, {"area", "Garden"}}}), "edits[0]: no area has the id or title \u201CGarden\u201D"},
  };
  library_.engine();
  const std::string before = library_.server_journal();
  for (const auto& c : cases) {
    Json arguments = Json::object();
    if (!c.edits.is_null()) arguments["edits"] = c.edits;
    EXPECT_EQ(result_error(library_.call("edit_items", arguments)), c.error) << c.edits;
  }
  EXPECT_EQ(library_.server_journal(), before);
}

}  // namespace
}  // namespace elvarin::mcp
