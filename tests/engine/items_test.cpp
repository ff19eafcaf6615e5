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
