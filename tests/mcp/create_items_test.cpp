// create_items: many items in one call, placed, labelled and with their steps, as one commit; and
// every refusal names its entry and writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mcp/tools.hpp"
#include "sync/journal.hpp"
#include "tests/mcp/tool_library.hpp"

namespace elvarin::mcp {
namespace {

using testing::day;

class CreateItems : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& app = library_.app();
    home_ = app.area("Home");
    errand_ = app.label("errand");
    app.label("urgent");
    report_ = app.project({.title = "Report", .stage = model::Stage::Ready});
    drafts_ = app.section(report_, "Drafts");
    task_ = app.task({.title = "A task"});
  }

  Json create(const Json& items) { return result_value(library_.call("create_items", {{"items", items}})); }

  ToolLibrary library_;
  model::DomainId home_ = model::DomainId::new_v7();
  model::LabelId errand_ = model::LabelId::new_v7();
  model::ItemId report_ = model::ItemId::new_v7();
  model::ItemId drafts_ = model::ItemId::new_v7();
  model::ItemId task_ = model::ItemId::new_v7();
};

TEST_F(CreateItems, BuildAProjectWithItsSectionsAndTasksInOneCommit) {
  library_.engine();
  const std::size_t appends_before = library_.appends();
  const Json created = create(Json::array({
      {{"title", "Move house"}, {"kind", "plan"}, {"area", "Home"}, {"ref", "move"}},
      {{"title", "Before"}, {"kind", "section"}, {"plan", "move"}, {"ref", "before"}},
      {{"title", "On the day"}, {"kind", "section"}, {"plan", "move"}},
      {{"title", "Book the van"}, {"section", "before"}, {"due_on", "2025-03-20"}, {"steps", {"compare", " call "}}},
      {{"title", "Pack books"}, {"plan", "move"}, {"labels", {"errand", errand_.text()}}},
  }));
  EXPECT_EQ(library_.appends(), appends_before + 1) << "one commit, one append";

  const Json& items = created.at("items");
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(created.at("data_notice"), items[0].at("data_notice"));
  const Json& project = items[0];
  EXPECT_EQ(project.at("kind"), "plan");
  EXPECT_EQ(project.at("stage"), "ready");
  EXPECT_EQ(project.at("domain_id"), home_.text());
  for (std::size_t i = 1; i < items.size(); ++i) {
    EXPECT_EQ(items[i].at("plan_id"), project.at("id")) << i;
    EXPECT_TRUE(items[i].at("domain_id").is_null()) << "it follows its project's area";
    EXPECT_EQ(items[i].at("stage"), "ready") << i;
  }
  EXPECT_EQ(items[1].at("kind"), "section");
  EXPECT_EQ(items[3].at("section_id"), items[1].at("id"));
  ASSERT_EQ(items[3].at("steps").size(), 2u);
  EXPECT_EQ(items[3].at("steps")[0].at("title"), "compare");
  EXPECT_EQ(items[3].at("steps")[1].at("title"), "call");
  EXPECT_EQ(items[4].at("labels"), Json::array({"errand"}));
  // The project as get_item shows it, now that its children exist.
  EXPECT_EQ(titles(project.at("children").at("items")),
            (std::vector<std::string>{"Pack books", "Before", "Book the van", "On the day"}));
  const Json shown = result_value(library_.call("get_item", {{"id", items[4].at("id")}}));
  EXPECT_EQ(shown, items[4]);

  // New items land after every other, in entry order.
  const auto ops = sync::read_ops(library_.server_journal()).ops;
  std::vector<std::string> ranks;
  for (const auto& op : ops) {
    if (op.entity == "item") ranks.push_back(std::get<std::string>(op.change.fields.at("rank")));
  }
  ASSERT_EQ(ranks.size(), 5u);
  EXPECT_TRUE(std::ranges::is_sorted(ranks));
  EXPECT_GT(ranks.front(), library_.engine().store().get_item(task_).value()->rank);
}

TEST_F(CreateItems, ChooseTheStageFromKindPlaceAndDates) {
  struct Case {
    Json entry;
    std::string_view stage;
  };
  const Case cases[] = {
      {{{"title", "plain"}}, "captured"},
      {{{"title", "dated"}, {"planned_on", "2025-03-12"}}, "ready"},
      {{{"title", "project"}, {"kind", "plan"}}, "ready"},
      {{{"title", "in an area"}, {"area", "Home"}}, "ready"},
      {{{"title", "in a project"}, {"plan", last8(report_.text())}}, "ready"},
      {{{"title", "asked for"}, {"area", "Home"}, {"stage", "reserved"}}, "reserved"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(create(Json::array({c.entry})).at("items")[0].at("stage"), c.stage) << c.entry;
  }
}

TEST_F(CreateItems, SetTheFieldsOfEachEntry) {
  const Json item = create(Json::array({{{"title", " Call "},
                                         {"note", "number in the note"},
                                         {"planned_on", "2025-03-11"},
                                         {"reminder", "09:30"},
                                         {"evening", true},
                                         {"section", drafts_.text()}}}))
                        .at("items")[0];
  EXPECT_EQ(item.at("title"), "Call");
  EXPECT_EQ(item.at("note"), "number in the note");
  EXPECT_EQ(item.at("planned_on"), "2025-03-11");
  EXPECT_EQ(item.at("alert_at"), "09:30");
  EXPECT_EQ(item.at("evening"), true);
  EXPECT_EQ(item.at("plan_id"), report_.text()) << "a section implies its project";
  EXPECT_EQ(item.at("section_id"), drafts_.text());
  EXPECT_EQ(item.at("plan_title"), "Report");
}

TEST_F(CreateItems, RefuseAnyBadEntryNamingItAndWriteNothing) {
  const auto other = library_.app().project({.title = "Other"});
  Json too_many = Json::array();
  for (int i = 0; i < 51; ++i) too_many.push_back({{"title", "t"}});
  struct Case {
    Json items;
    std::string error;
  };
  const Case cases[] = {
      {nullptr, "items must be an array of 1 to 50 entries"},
      {Json::array(), "items must be an array of 1 to 50 entries"},
      {too_many, "items must be an array of 1 to 50 entries"},
      {Json::array({"t"}), "items[0] must be an object"},
      {Json::array({{{"title", "ok"}}, Json::object()}),
       "items[1]: missing or invalid argument: title (string expected)"},
      {Json::array({{{"title", "t"}, {"kind", "folder"}}}), "items[0]: kind must be one of: task, plan, section"},
      {Json::array({{{"title", "t"}, {"kind", "section"}}}), "items[0]: a section needs a plan"},
      {Json::array({{{"title", "t"}, {"plan", task_.text()}}}), "items[0]: plan does not designate a project"},
      {Json::array({{{"title", "t"}, {"section", report_.text()}}}), "items[0]: section does not designate a section"},
      {Json::array({{{"title", "t"}, {"plan", other.text()}, {"section", drafts_.text()}}}),
       "items[0]: section belongs to another project than plan"},
      {Json::array({{{"title", "t"}, {"plan", report_.text()}, {"area", "Home"}}}),
       "items[0]: an item in a project follows the project's area: give plan or area, not both"},
      {Json::array({{{"title", "t"}, {"kind", "plan"}, {"plan", report_.text()}}}),
       "items[0]: a project cannot be inside another project: give it an area instead"},
      {Json::array({{{"title", "t"}, {"kind", "section"}, {"plan", report_.text()}, {"section", drafts_.text()}}}),
       "items[0]: a section cannot be inside another section"},
      {Json::array({{{"title", "t"}, {"reminder", "09:30"}}}), "items[0]: reminder needs planned_on"},
      {Json::array({{{"title", "t"}, {"planned_on", "2025-03-11"}, {"reminder", "9h30"}}}),
       "items[0]: reminder must be a time formatted HH:MM, or null"},
      {Json::array({{{"title", "t"}, {"area", "Garden"}}}), "items[0]: no area has the id or title \u201CGarden\u201D"},
      {Json::array({{{"title", "t"}, {"labels", {"errand", "chores"}}}}),
       "items[0]: no label has the id or title \u201Cchores\u201D"},
      {Json::array({{{"title", "t"}, {"labels", "errand"}}}),
       "items[0]: labels must be an array of at most 50 strings"},
      {Json::array({{{"title", "t"}, {"steps", {"ok", " "}}}}), "items[0]: steps[1]: title must not be empty"},
      {Json::array({{{"title", "t"}, {"ref", "a"}}, {{"title", "u"}, {"ref", "a"}}}),
       "items[1]: ref \u201Ca\u201D is given to an earlier entry"},
      // A ref names an earlier entry only; later ones are not known yet.
      {Json::array(
           {{{"title", "t"}, {"plan", "move-house"}}, {{"title", "Move"}, {"kind", "plan"}, {"ref", "move-house"}}}),
       "items[0]: no item has an id ending with \u201Cmove-house\u201D"},
  };
  library_.engine();
  const std::string before = library_.server_journal();
  for (const auto& c : cases) {
    Json arguments = Json::object();
    if (!c.items.is_null()) arguments["items"] = c.items;
    EXPECT_EQ(result_error(library_.call("create_items", arguments)), c.error) << c.items;
  }
  EXPECT_EQ(library_.server_journal(), before);
}

TEST_F(CreateItems, ReplayAfreshGivesTheSameProjectionAndAnswers) {
  const Json created = create(Json::array({
      {{"title", "Garden"}, {"kind", "plan"}, {"ref", "g"}, {"area", "Home"}},
      {{"title", "Seeds"}, {"plan", "g"}, {"labels", {"errand"}}, {"steps", {"tomatoes", "basil"}}},
  }));
  engine::Engine& writer = library_.engine();
  engine::Engine reader = library_.replay();
  EXPECT_EQ(reader.store().dump().value(), writer.store().dump().value());
  for (const auto& item : created.at("items")) {
    const Json arguments = {{"id", item.at("id")}};
    EXPECT_EQ(call(reader, "get_item", arguments).text, call(writer, "get_item", arguments).text);
  }
}

}  // namespace
}  // namespace elvarin::mcp
