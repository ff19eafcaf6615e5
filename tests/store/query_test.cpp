// The views, their counts, a project's contents and progress, one item, the highest rank.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "store_fixture.hpp"

namespace elvarin::store {
namespace {

using sync::Fields;
using sync::Value;
using testing::exec_sql;
using testing::titles;
using testing::open_store;

// All view expectations are relative to this day, so 2024-05-09 below is overdue and 2024-05-11
// lies ahead. Dereferencing the parse result relies on the literal being a valid date.
const model::Day kToday = *model::Day::parse("2024-05-10");

// A store filled through operations, each item known by its title.
class Library {
 public:
  Library() : store_(open_store()) {}

  // Sets the fields of a new entity; the title of an item is also its name in the test.
  std::string add(std::string_view entity, Fields fields) {
    // Numbers start at 1 and grow by one for each entity. Tests that need an id without a row use
    // far higher numbers, such as 999, which must stay above the count of entities they add.
    const std::string id = testing::id_text(++next_id_);
    put(entity, id, std::move(fields));
    return id;
  }
  void put(std::string_view entity, const std::string& id, Fields fields) {
    // The clock moves before each operation, so a later call is always stamped newer than an
    // earlier one and no two operations of one library share a time.
    testing::apply_ops(store_, testing::set_op(std::string(entity), id, testing::at(++clock_), std::move(fields)));
  }
  std::string item(std::string title, Fields fields = {}) {
    // The key is added only if absent, so a title already present in the given fields would win
    // over the argument.
    fields.emplace("title", std::move(title));
    return add("item", std::move(fields));
  }

  Store& store() { return store_; }

 private:
  Store store_;
  std::uint32_t next_id_ = 0;
  std::uint64_t clock_ = 0;
};

// The view is copied into a std::string, so the value does not depend on the caller's buffer.
Value text(std::string_view value) { return std::string(value); }
// A literal such as 50 is widened to a 64-bit integer here, which settles the type that the value
// holds.
Value number(std::int64_t value) { return value; }

// One library holding the cases that tell the views apart.
class ViewsTest : public ::testing::Test {
 protected:
  // The two areas have ranks at opposite ends, "a" and "z", so an order by area shows up clearly
  // against the item ranks in between.
  void SetUp() override {
    const std::string area = lib.add("domain", {{"title", text("Home")}, {"rank", text("a")}});
    const std::string plans_area = lib.add("domain", {{"title", text("Work")}, {"rank", text("z")}});
    auto plan = [&](std::string title, Fields fields) {
      fields.emplace("kind", text("plan"));
      fields.emplace("domain_id", text(plans_area));
      // A plan is ready unless the caller chose another stage. That lets one helper build the
      // active plan as well as those that are inactive because of their stage.
      if (!fields.contains("stage")) fields.emplace("stage", text("ready"));
      return lib.item(std::move(title), std::move(fields));
    };
    // The one plan here that is open, ready and out of the trash. Each plan after it breaks
    // exactly one of these conditions, so a view that forgets a condition lets through the tasks
    // of that plan.
    active = plan("P active", {{"rank", text("p1")}});
    const std::string captured = plan("P captured", {{"stage", text("captured")}});
    const std::string reserved = plan("P reserved", {{"stage", text("reserved")}});
    const std::string done = plan("P done", {{"state", text("done")}, {"closed_at", number(50)}});
    const std::string binned = plan("P binned", {{"binned", true}, {"updated_at", number(10)}});
    // No entity gets this id, so a task that names it as its plan points at a row that does not
    // exist.
    const std::string missing = testing::id_text(999);
    // The section is ready and planned for today in an active plan, as a task in Today would be.
    // It is expected in no view, which checks that sections are left out.
    const std::string section = lib.item("S", {{"kind", text("section")},
                                               {"plan_id", text(active)},
                                               {"rank", text("m")},
                                               {"stage", text("ready")},
                                               {"planned_on", text("2024-05-10")}});

    // The extra fields are taken by value and completed, so each call yields its own set. A stage
    // or date already given would be kept.
    auto ready_on = [&](std::string_view day, Fields more = {}) {
      more.emplace("stage", text("ready"));
      more.emplace("planned_on", text(day));
      return more;
    };
    lib.item("t inbox");
    // An area alone, without a stage, is enough to take a task out of the Inbox: this one is
    // expected in Anytime.
    lib.item("t inbox area", {{"domain_id", text(area)}, {"rank", text("e")}});
    lib.item("t yesterday", ready_on("2024-05-09", {{"rank", text("c")}}));
    lib.item("t tomorrow", ready_on("2024-05-11"));
    // Rank "d" would put this before "t day area" with rank "f", yet Today must list it last
    // because the evening slot comes after the rest of the day.
    lib.item("t evening", ready_on("2024-05-10", {{"slot", text("evening")}, {"rank", text("d")}}));
    lib.item("t day area", ready_on("2024-05-10", {{"domain_id", text(area)}, {"rank", text("f")}}));
    lib.item("t in active plan", {{"stage", text("ready")}, {"plan_id", text(active)}, {"rank", text("g")}});
    lib.item("t today in plan", ready_on("2024-05-10", {{"plan_id", text(active)}, {"rank", text("h")}}));
    lib.item("t in section", {{"plan_id", text(active)},
                              {"section_id", text(section)},
                              {"rank", text("a")},
                              {"state", text("done")},
                              {"closed_at", number(40)}});
    // With an active plan, the date of 2024-05-09 would bring these five tasks into Today. They
    // share one title that no expected list contains, so a single leak fails the comparison.
    for (const std::string& inactive : {captured, reserved, done, binned, missing}) {
      lib.item("t in inactive plan", ready_on("2024-05-09", {{"plan_id", text(inactive)}}));
    }
    // Its closing time of 60 would place it above "P done" with 50, so its absence from the
    // Logbook shows that a done task with a missing plan is left out.
    lib.item("t done missing plan", {{"plan_id", text(missing)}, {"state", text("done")}, {"closed_at", number(60)}});
    // Unlike the done task above, a trashed task whose plan is missing still has to appear, so
    // that Trash does not hide it.
    lib.item("t binned missing plan", {{"plan_id", text(missing)}, {"binned", true}, {"updated_at", number(20)}});
    lib.item("t done", {{"state", text("done")}, {"closed_at", number(30)}});
    // Closed last of all, at 70, but not expected in the Logbook, where its done plan already
    // stands for it.
    lib.item("t done in done plan", {{"plan_id", text(done)}, {"state", text("done")}, {"closed_at", number(70)}});
    // The newest change in the trash, at 30, is not listed on its own because its plan is in the
    // trash too.
    lib.item("t binned in binned plan", {{"plan_id", text(binned)}, {"binned", true}, {"updated_at", number(30)}});
    lib.item("t someday", {{"stage", text("reserved")}, {"domain_id", text(plans_area)}});
    // Date, stage and plan would all qualify this for Today. The cycle makes it a template, which
    // neither the views nor the contents of the plan may show.
    lib.item("t template", ready_on("2024-05-10", {{"cycle", text("weekly")}, {"plan_id", text(active)}}));
  }

  Library lib;
  std::string active;
};

TEST_F(ViewsTest, EachViewHoldsItsItemsInItsOrder) {
  // Anytime starts with tasks without an area (ranks c, d), goes on with area "a" (e, f) and ends
  // with tasks whose plan lies in area "z" (g, h). Logbook and Trash run from newest to oldest:
  // 50, 40, 30 by closing time and 20, 10 by update time.
  const std::map<View, std::vector<std::string>> expected{
      {View::Inbox, {"t inbox"}},
      {View::Today, {"t yesterday", "t day area", "t today in plan", "t evening"}},
      {View::Upcoming, {"t tomorrow"}},
      {View::Anytime,
       {"t yesterday", "t evening", "t inbox area", "t day area", "t in active plan", "t today in plan"}},
      {View::Someday, {"P reserved", "t someday"}},
      {View::Logbook, {"P done", "t in section", "t done"}},
      {View::Trash, {"t binned missing plan", "P binned"}},
  };
  for (const auto& [view, names] : expected) {
    EXPECT_EQ(titles(lib.store().view_items(view, kToday)), names) << "view " << static_cast<int>(view);
    // The count is compared with the length of the expected list, so it must apply the same
    // conditions as the query that returns the items.
    EXPECT_EQ(lib.store().view_count(view, kToday), names.size()) << "view " << static_cast<int>(view);
  }
}

TEST_F(ViewsTest, ChildrenOfPlanPutLooseItemsFirstThenEachSectionBeforeItsItems) {
  auto plan = model::ItemId::parse(active);
  ASSERT_TRUE(plan.has_value());
  // Loose tasks come by rank, g then h, and section S follows with rank m. The task inside it has
  // rank "a" and would lead the list if rank alone decided. It is done and still listed.
  EXPECT_EQ(titles(lib.store().children_of_plan(*plan)),
            (std::vector<std::string>{"t in active plan", "t today in plan", "S", "t in section"}));
}

TEST(PlanProgress, CountsDoneAmongTasksNeitherTrashedDroppedNorTemplates) {
  Library lib;
  const std::string plan = lib.item("P", {{"kind", text("plan")}});
  // Two pending tasks and one done task make up the total of 3. The dropped one counts in neither
  // number.
  for (std::string_view state : {"pending", "pending", "done", "dropped"}) {
    lib.item("t", {{"plan_id", text(plan)}, {"state", text(state)}});
  }
  // This task and the template below are both done, so counting either by mistake would raise the
  // done figure above 1 as well as the total.
  lib.item("trashed", {{"plan_id", text(plan)}, {"state", text("done")}, {"binned", true}});
  lib.item("template", {{"plan_id", text(plan)}, {"state", text("done")}, {"cycle", text("daily")}});
  lib.item("section", {{"plan_id", text(plan)}, {"kind", text("section")}});
  auto progress = lib.store().plan_progress(*model::ItemId::parse(plan));
  ASSERT_TRUE(progress.has_value());
  EXPECT_EQ(progress->done, 1u);
  EXPECT_EQ(progress->total, 3u);
}

TEST(ListPlans, OrderedByAreaRankThenRankAndClosedOnesOnlyInTheWiderList) {
  Library lib;
  // The area that sorts last is created first, so creation order cannot produce the expected
  // result by accident.
  const std::string late_area = lib.add("domain", {{"title", text("B")}, {"rank", text("b")}});
  const std::string early_area = lib.add("domain", {{"title", text("A")}, {"rank", text("a")}});
  auto plan = [&](std::string title, Fields fields) {
    fields.emplace("kind", text("plan"));
    lib.item(std::move(title), std::move(fields));
  };
  // The plan in the later area has the lowest rank, "a", and the one in the earlier area the
  // highest, "z". They come out in the right order only if the area is compared before the rank.
  plan("late area", {{"domain_id", text(late_area)}, {"rank", text("a")}});
  plan("early area", {{"domain_id", text(early_area)}, {"rank", text("z")}});
  plan("no area", {{"rank", text("y")}});
  // Plan lists keep templates, unlike the views and the progress count.
  plan("template", {{"rank", text("x")}, {"cycle", text("weekly")}});
  plan("done", {{"state", text("done")}, {"rank", text("w")}});
  plan("dropped", {{"state", text("dropped")}, {"rank", text("v")}});
  plan("trashed", {{"binned", true}});
  lib.item("a task");
  EXPECT_EQ(titles(lib.store().list_plans()),
            (std::vector<std::string>{"template", "no area", "early area", "late area"}));
  // The closed plans are merged by rank, not appended: v, w, x, y without an area, then the two
  // plans with an area. The trashed plan and the plain task are in neither list.
  EXPECT_EQ(titles(lib.store().list_plans_including_closed()),
            (std::vector<std::string>{"dropped", "done", "template", "no area", "early area", "late area"}));
}

TEST(GetItem, FindsEveryItemWhateverItsState) {
  Library lib;
  const std::string template_id = lib.item("template", {{"cycle", text("weekly")}, {"binned", true}});
  auto found = lib.store().get_item(*model::ItemId::parse(template_id));
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->title, "template");
  EXPECT_EQ((*found)->cycle, std::optional<std::string>("weekly"));
  EXPECT_TRUE((*found)->binned);

  // An unknown id is not an error: the outer result holds a value and the optional inside it is
  // empty.
  auto missing = lib.store().get_item(*model::ItemId::parse(testing::id_text(999)));
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

TEST(GetItem, ReadsEveryColumnIntoItsField) {
  Library lib;
  // These four ids have no rows of their own. The item must still return them as stored, since
  // reading it does not depend on the rows it refers to.
  const std::string plan = testing::id_text(500);
  const std::string section = testing::id_text(501);
  const std::string area = testing::id_text(502);
  const std::string person = testing::id_text(503);
  // Nearly all values differ from each other, so two columns read in the wrong order would show.
  // The creation time is negative to check that the sign survives, and the planned day is a leap
  // day.
  const std::string id = lib.item("all", {{"kind", text("plan")},
                                          {"note", text("n")},
                                          {"state", text("dropped")},
                                          {"binned", true},
                                          {"plan_id", text(plan)},
                                          {"section_id", text(section)},
                                          {"domain_id", text(area)},
                                          {"stage", text("reserved")},
                                          {"planned_on", text("2024-02-29")},
                                          {"slot", text("evening")},
                                          {"due_on", text("2024-03-01")},
                                          {"alert_at", text("07:05")},
                                          {"rank", text("k")},
                                          {"focus_rank", text("f")},
                                          {"created_at", number(-1)},
                                          {"updated_at", number(2)},
                                          {"closed_at", number(3)},
                                          {"assignee_id", text(person)},
                                          {"cycle", text("c")},
                                          {"cycle_source_id", text(plan)},
                                          {"cycle_paused", true}});
  auto found = lib.store().get_item(*model::ItemId::parse(id));
  ASSERT_TRUE(found.has_value() && found->has_value());
  // The first dereference opens the result and the second the optional. The reference points into
  // found, which must outlive it.
  const model::Item& item = **found;
  EXPECT_EQ(item.id.text(), id);
  EXPECT_EQ(item.kind, model::ItemKind::Plan);
  EXPECT_EQ(item.note, "n");
  EXPECT_EQ(item.state, model::State::Dropped);
  EXPECT_TRUE(item.binned);
  EXPECT_EQ(item.plan_id->text(), plan);
  EXPECT_EQ(item.section_id->text(), section);
  EXPECT_EQ(item.domain_id->text(), area);
  EXPECT_EQ(item.stage, model::Stage::Reserved);
  EXPECT_EQ(item.planned_on->text(), "2024-02-29");
  EXPECT_EQ(item.slot, model::Slot::Evening);
  EXPECT_EQ(item.due_on->text(), "2024-03-01");
  EXPECT_EQ(item.alert_at->text(), "07:05");
  EXPECT_EQ(item.rank, "k");
  EXPECT_EQ(item.focus_rank, std::optional<std::string>("f"));
  EXPECT_EQ(item.created_at, -1);
  EXPECT_EQ(item.updated_at, 2);
  EXPECT_EQ(item.closed_at, std::optional<std::int64_t>(3));
  EXPECT_EQ(item.assignee_id->text(), person);
  EXPECT_EQ(item.cycle, std::optional<std::string>("c"));
  EXPECT_EQ(item.cycle_source_id->text(), plan);
  EXPECT_TRUE(item.cycle_paused);
}

TEST(MaxItemRank, IgnoresEmptyRanks) {
  Library lib;
  lib.item("unranked");
  // An item without a rank must give no maximum at all, not an empty string that a caller could
  // take for a rank.
  EXPECT_EQ(lib.store().max_item_rank().value(), std::nullopt);
  lib.item("b", {{"rank", text("b")}});
  lib.item("az", {{"rank", text("az")}});
  // Ranks compare as text: "az" is longer and was added later, but "b" is greater because its
  // first character is.
  EXPECT_EQ(lib.store().max_item_rank().value(), std::optional<std::string>("b"));
}

TEST(StoredValues, UnreadableValueFailsTheWholeQuery) {
  struct Case {
    std::string damage;  // SQL run on the open project "t"
    StoreError::Kind kind;
    // Only the beginning is compared, so the cases can leave out the detail that follows the
    // column name.
    std::string message_start;
  };
  // Text that cannot be parsed is reported as Corrupt with the name of its column. A value of the
  // wrong SQLite type fails earlier, as a Sqlite error. That message includes the column's index,
  // so a change in the order of the selected columns changes the expected text.
  const std::vector<Case> cases{
      {"UPDATE item SET plan_id = 'not-an-id'", StoreError::Kind::Corrupt,
       "unreadable data: plan_id : invalid identifier"},
      {"UPDATE item SET id = 'x'", StoreError::Kind::Corrupt, "unreadable data: id : invalid identifier"},
      {"UPDATE item SET planned_on = '2024-13-01'", StoreError::Kind::Corrupt, "unreadable data: planned_on : "},
      {"UPDATE item SET alert_at = '7:05'", StoreError::Kind::Corrupt, "unreadable data: alert_at : "},
      {"UPDATE item SET cycle_paused = 'yes'", StoreError::Kind::Sqlite,
       "SQLite error: invalid column type Text at index 22, name: cycle_paused"},
  };
  for (const Case& c : cases) {
    // A new library for each case keeps the damage of one from reaching the next.
    Library lib;
    // This row stays readable and ranks before the damaged one, so a query that returned the rows
    // read so far would be caught.
    lib.item("ok", {{"kind", text("plan")}, {"rank", text("a")}});
    lib.item("t", {{"kind", text("plan")}, {"rank", text("b")}});
    exec_sql(lib.store(), c.damage + " WHERE title = 't'");
    // Both calls return the same type, so one list can hold the results, and it lives until the
    // loop ends.
    for (const auto& result : {lib.store().list_plans(), lib.store().search_items("", 10)}) {
      ASSERT_FALSE(result.has_value()) << c.damage;
      EXPECT_EQ(result.error().kind, c.kind) << c.damage;
      EXPECT_TRUE(result.error().message().starts_with(c.message_start)) << result.error().message();
    }
  }
}

}  // namespace
}  // namespace elvarin::store
