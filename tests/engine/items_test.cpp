#include <gtest/gtest.h>

#include "tests/engine/engine_harness.hpp"
#include "tests/support/fixture_library.hpp"

namespace elvarin::engine_test {
namespace {

using engine::ItemPatch;
using sync::Fields;
using sync::Value;

class ItemOperations : public ::testing::Test {
 protected:
  std::vector<sync::Op> written() const { return library.ops_in("mcp", "000001.jsonl"); }
  Fields last_fields() const { return written().back().change.fields; }

  Library library;
  engine::Engine engine = library.open("mcp");
};

TEST_F(ItemOperations, CreateWritesTheDefaultsOfANewItemAndNoAbsentField) {
  auto id = must(engine.create_item(task("Buy milk")));

  auto ops = written();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].entity, "item");
  EXPECT_EQ(ops[0].entity_id, id.text());
  const auto now = static_cast<std::int64_t>(library.now());
  const Fields expected{
      {"binned", false},           {"created_at", now},        {"cycle_paused", false},
      {"kind", std::string("task")}, {"note", std::string("")}, {"rank", last_fields().at("rank")},
      {"slot", std::string("day")}, {"stage", std::string("captured")}, {"state", std::string("pending")},
      {"title", std::string("Buy milk")}, {"updated_at", now},
  };
  EXPECT_EQ(ops[0].change.fields, expected);
  EXPECT_EQ(item_of(engine, id).title, "Buy milk");
}

TEST_F(ItemOperations, CreateWritesTheOptionalFieldsThatAreGiven) {
  engine::NewItem project = task("Move");
  project.kind = model::ItemKind::Plan;
  auto plan = must(engine.create_item(project));
  engine::NewItem item = task("Pack books");
  item.slot = model::Slot::Evening;
  item.plan_id = plan;
  item.due_on = testing::day("2025-07-01");
  item.alert_at = *model::TimeOfDay::parse("09:30");
  must(engine.create_item(item));

  auto fields = last_fields();
  EXPECT_EQ(fields.at("plan_id"), Value(plan.text()));
  EXPECT_EQ(fields.at("due_on"), Value(std::string("2025-07-01")));
  EXPECT_EQ(fields.at("alert_at"), Value(std::string("09:30")));
  EXPECT_EQ(fields.at("slot"), Value(std::string("evening")));
  EXPECT_FALSE(fields.contains("section_id"));
  EXPECT_FALSE(fields.contains("planned_on"));
}

TEST_F(ItemOperations, EachNewItemRanksAfterTheLast) {
  auto first = must(engine.create_item(task("first")));
  auto second = must(engine.create_item(task("second")));
  EXPECT_LT(item_of(engine, first).rank, item_of(engine, second).rank);
}

TEST_F(ItemOperations, AnEmptyPatchWritesNothingButAMissingItemIsStillNotFound) {
  auto id = must(engine.create_item(task("t")));
  auto before = library.segment_bytes("mcp", "000001.jsonl");

  EXPECT_TRUE(engine.update_item(id, ItemPatch()));
  EXPECT_EQ(library.segment_bytes("mcp", "000001.jsonl"), before);

  auto missing = model::ItemId::new_v7();
  auto refused = engine.update_item(missing, ItemPatch());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "not found: item " + missing.text());
}

TEST_F(ItemOperations, AnUpdateWritesThePatchAndTheEnginesUpdateTime) {
  auto id = must(engine.create_item(task("t")));
  library.advance(5000);
  must(engine.update_item(id, ItemPatch().title("renamed").with("updated_at", "from the caller")));

  const Fields expected{{"title", std::string("renamed")},
                        {"updated_at", static_cast<std::int64_t>(library.now())}};
  EXPECT_EQ(last_fields(), expected);
  EXPECT_EQ(item_of(engine, id).updated_at, static_cast<std::int64_t>(library.now()));
}

TEST_F(ItemOperations, StateChangesWriteStateCloseTimeAndUpdateTime) {
  using Operation = std::expected<void, engine::EngineError> (engine::Engine::*)(const model::ItemId&);
  struct Case {
    const char* name;
    Operation operation;
    std::string state;
    bool closed;
  };
  const Case cases[] = {
      {"complete", &engine::Engine::complete, "done", true},
      {"drop_item", &engine::Engine::drop_item, "dropped", true},
      {"reopen", &engine::Engine::reopen, "pending", false},
  };
  auto id = must(engine.create_item(task("t")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    library.advance(1000);
    must((engine.*c.operation)(id));
    const auto now = static_cast<std::int64_t>(library.now());
    const Fields expected{{"closed_at", c.closed ? Value(now) : Value(nullptr)},
                          {"state", c.state},
                          {"updated_at", now}};
    EXPECT_EQ(last_fields(), expected);
    EXPECT_EQ(item_of(engine, id).closed_at, c.closed ? std::optional(now) : std::nullopt);
  }
}

TEST_F(ItemOperations, ClearingADueDayWritesNullAndClearsIt) {
  engine::NewItem item = task("t");
  item.due_on = testing::day("2025-07-01");
  auto id = must(engine.create_item(item));
  must(engine.update_item(id, ItemPatch().due_on(std::nullopt)));

  EXPECT_EQ(last_fields().at("due_on"), Value(nullptr));
  EXPECT_FALSE(item_of(engine, id).due_on);
}

// A batch's changes of items, steps and label links, as the one append of one commit.
class ChangeBatches : public ItemOperations {
 protected:
  std::size_t appends() const { return library.writes_to("log/mcp/000001.jsonl"); }
};

TEST_F(ChangeBatches, AreOneAppendOfTheShapesEveryDeviceReads) {
  auto existing = must(engine.create_item(task("Paint the hall")));
  engine::ChangeBatch first;
  const auto step = first.add_step(existing, "buy paint");
  must(engine.commit_batch(std::move(first)));
  const auto label = model::LabelId::new_v7();
  library.advance(1000);
  const std::size_t appends_before = appends();
  const std::size_t ops_before = written().size();

  engine::ChangeBatch batch;
  const auto created = batch.create_item(task("Tape"));
  const auto added = batch.add_step(created, "masking tape");
  batch.link_label(created, label, true);
  batch.update_item(existing, ItemPatch().title("Paint the hall white"));
  batch.check_step(step, true);
  batch.rename_step(step, "buy white paint");
  batch.link_label(existing, label, false);
  must(engine.commit_batch(std::move(batch)));

  EXPECT_EQ(appends(), appends_before + 1);
  const auto all = written();
  const std::vector<sync::Op> ops(all.begin() + static_cast<std::ptrdiff_t>(ops_before), all.end());
  ASSERT_EQ(ops.size(), 7u);
  const auto now = static_cast<std::int64_t>(library.now());
  struct Expected {
    std::string entity;
    std::string entity_id;
    std::vector<std::string> fields;
  };
  const Expected expected[] = {
      {"item", created.text(), {"binned", "created_at", "cycle_paused", "kind", "note", "rank", "slot", "stage",
                                "state", "title", "updated_at"}},
      {"step", added.text(), {"done", "item_id", "rank", "title"}},
      {"item_label", created.text() + ":" + label.text(), {"on"}},
      {"item", existing.text(), {"title", "updated_at"}},
      {"step", step.text(), {"closed_at", "done"}},
      {"step", step.text(), {"title"}},
      {"item_label", existing.text() + ":" + label.text(), {"on"}},
  };
  for (std::size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ops[i].entity, expected[i].entity);
    EXPECT_EQ(ops[i].entity_id, expected[i].entity_id);
    std::vector<std::string> names;
    for (const auto& [name, value] : ops[i].change.fields) names.push_back(name);
    EXPECT_EQ(names, expected[i].fields);
    EXPECT_EQ(ops[i].hlc.wall_ms, library.now()) << "one time for the whole batch";
  }
  EXPECT_EQ(ops[1].change.fields.at("item_id"), Value(created.text()));
  EXPECT_EQ(ops[1].change.fields.at("done"), Value(false));
  EXPECT_EQ(ops[2].change.fields.at("on"), Value(true));
  EXPECT_EQ(ops[4].change.fields.at("closed_at"), Value(now));
  EXPECT_EQ(ops[6].change.fields.at("on"), Value(false));

  const auto steps = engine.store().list_steps(existing).value();
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].title, "buy white paint");
  EXPECT_TRUE(steps[0].done);
  EXPECT_EQ(steps[0].closed_at, now);
  EXPECT_EQ(engine.store().labels_of_item(existing).value().size(), 0u);

  // Another device replays the same projection from the journal alone.
  EXPECT_EQ(dump_of(library.open_read_only()), dump_of(engine));
}

TEST_F(ChangeBatches, RankNewItemsAndStepsAfterTheLastAndAfterEachOther) {
  auto existing = must(engine.create_item(task("existing")));
  engine::ChangeBatch first;
  first.add_step(existing, "one");
  must(engine.commit_batch(std::move(first)));

  engine::ChangeBatch batch;
  const auto a = batch.create_item(task("a"));
  const auto b = batch.create_item(task("b"));
  batch.add_step(existing, "two");
  batch.add_step(existing, "three");
  must(engine.commit_batch(std::move(batch)));

  EXPECT_LT(item_of(engine, existing).rank, item_of(engine, a).rank);
  EXPECT_LT(item_of(engine, a).rank, item_of(engine, b).rank);
  const auto steps = engine.store().list_steps(existing).value();
  std::vector<std::string> titles;
  for (const auto& step : steps) titles.push_back(step.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(ChangeBatches, WriteNothingWhenAPatchedItemIsMissing) {
  const std::size_t before = appends();
  engine::ChangeBatch batch;
  const auto created = batch.create_item(task("would be created"));
  const auto missing = model::ItemId::new_v7();
  batch.update_item(missing, ItemPatch().title("x"));

  const auto refused = engine.commit_batch(std::move(batch));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "not found: item " + missing.text());
  EXPECT_EQ(appends(), before);
  EXPECT_FALSE(engine.store().get_item(created).value());
}

TEST(ItemPatchBuilders, PlaceAndReminderWriteTheirTextOrNull) {
  const auto plan = model::ItemId::new_v7();
  const auto patch = ItemPatch()
                         .plan_id(plan)
                         .section_id(std::nullopt)
                         .domain_id(std::nullopt)
                         .alert_at(*model::TimeOfDay::parse("08:05"));
  const Fields expected{{"alert_at", std::string("08:05")},
                        {"domain_id", nullptr},
                        {"plan_id", plan.text()},
                        {"section_id", nullptr}};
  EXPECT_EQ(patch.fields(), expected);
}

TEST(ItemPatchBuilders, WriteTheTextFormsAndTheLastValueOfAField) {
  auto patch = ItemPatch()
                   .title("first")
                   .title("second")
                   .slot(model::Slot::Evening)
                   .stage(model::Stage::Reserved)
                   .binned(true)
                   .planned_on(testing::day("2025-01-31"))
                   .with("cycle", "weekly")
                   .with("cycle_paused", true);
  const Fields expected{{"binned", true},
                        {"cycle", std::string("weekly")},
                        {"cycle_paused", true},
                        {"planned_on", std::string("2025-01-31")},
                        {"slot", std::string("evening")},
                        {"stage", std::string("reserved")},
                        {"title", std::string("second")}};
  EXPECT_EQ(patch.fields(), expected);
}

TEST(ItemOperationsReadOnly, RefuseToWriteAfterTheChecksThatNeedNoWriting) {
  Library library;
  auto id = model::ItemId::new_v7();
  library.writer().append_ops("app", "000001.jsonl",
                              {testing::make_set("app", 1, kStartMs, 0, "item", id.text(),
                                                 {{"kind", std::string("task")}, {"title", std::string("t")}})});
  auto engine = library.open_read_only();

  EXPECT_TRUE(engine.commit({}));
  EXPECT_TRUE(engine.update_item(id, ItemPatch()));
  EXPECT_TRUE(engine.update_item(model::ItemId::new_v7(), ItemPatch().title("x")).error().is<engine::NotFound>());
  EXPECT_TRUE(engine.create_item(task("x")).error().is<engine::ReadOnly>());
  EXPECT_TRUE(engine.update_item(id, ItemPatch().title("x")).error().is<engine::ReadOnly>());
  EXPECT_TRUE(engine.complete(id).error().is<engine::ReadOnly>());
  EXPECT_TRUE(engine.drop_item(id).error().is<engine::ReadOnly>());
  EXPECT_TRUE(engine.reopen(id).error().is<engine::ReadOnly>());
  EXPECT_TRUE(library.faults().writes.empty());
}

}  // namespace
}  // namespace elvarin::engine_test
