// What the store keeps beside its tables (the search copy, the cursors) must never make a query answer
// otherwise than over a fresh store: every change, by an operation, a replay, a reset or raw SQL, is
// seen by the next call.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store_fixture.hpp"

namespace elvarin::store {
namespace {

using sync::Fields;
using sync::Value;

// Checks that answers kept from an earlier call do not outlive the data they came from. The first
// two tests ask a store, change it, ask again, and compare with a second store that got the same
// preparation and change but was not asked before the change, so a kept answer that is out of date
// shows as a difference. The last two vary the arguments instead of the data, to show that an
// answer kept for one day, text or limit is not given for another.
const model::Day kMonday = *model::Day::parse("2024-05-06");
const model::Day kTuesday = *model::Day::parse("2024-05-07");
const std::string kPlan = testing::id_text(1);
const std::string kTask = testing::id_text(2);

std::string text_of(const std::expected<std::vector<model::Item>, StoreError>& items) {
  // A failure becomes text as well, so two stores that fail alike compare equal, and a failure
  // differs from an empty list, which gives an empty text.
  if (!items) return "error " + items.error().message();
  std::string text;
  for (const model::Item& item : *items) text += item.title + ";";
  return text;
}

// Each query that keeps its answers, as text.
struct Asked {
  std::string name;
  std::function<std::string(const Store&)> ask;
};

std::vector<Asked> questions() {
  // The lambdas below copy this id, because they are called after this function has returned.
  const model::ItemId plan = *model::ItemId::parse(kPlan);
  return {
      {"view_count", [](const Store& s) { return std::to_string(s.view_count(View::Anytime, kMonday).value_or(99)); }},
      {"view_items", [](const Store& s) { return text_of(s.view_items(View::Anytime, kMonday)); }},
      {"list_plans", [](const Store& s) { return text_of(s.list_plans()); }},
      {"list_plans_including_closed", [](const Store& s) { return text_of(s.list_plans_including_closed()); }},
      {"children_of_plan", [plan](const Store& s) { return text_of(s.children_of_plan(plan)); }},
      {"plan_progress",
       [plan](const Store& s) {
         const auto progress = s.plan_progress(plan);
         return progress ? std::to_string(progress->done) + "/" + std::to_string(progress->total) : "error";
       }},
      {"search_items", [](const Store& s) { return text_of(s.search_items("tea", 10)); }},
      {"list_labels",
       [](const Store& s) {
         const auto labels = s.list_labels();
         return labels ? std::to_string(labels->size()) : "error";
       }},
      {"list_domains",
       [](const Store& s) {
         const auto domains = s.list_domains();
         return domains ? std::to_string(domains->size()) : "error";
       }},
  };
}

sync::Op task_op(std::uint64_t wall, Fields fields) {
  return testing::set_op("item", kTask, testing::at(wall), fields);
}

// Gives the questions something to find: a plan with one child, both with "tea" in the title, a
// label and a domain. The clocks run from 1 to 4, so the changes made later at 10 are newer than
// all of them.
void fill(Store& store) {
  testing::apply_ops(
      store, testing::set_op(
                 "item", kPlan, testing::at(1),
                 {{"kind", std::string("plan")}, {"title", std::string("tea plan")}, {"stage", std::string("ready")}}));
  testing::apply_ops(store,
                     task_op(2, {{"title", std::string("tea")}, {"plan_id", kPlan}, {"stage", std::string("ready")}}));
  testing::apply_ops(store,
                     testing::set_op("label", testing::id_text(3), testing::at(3), {{"title", std::string("l")}}));
  testing::apply_ops(store,
                     testing::set_op("domain", testing::id_text(4), testing::at(4), {{"title", std::string("d")}}));
}

TEST(KeptState, EveryKindOfChangeIsSeenByTheNextCall) {
  // The last two changes go through SQL instead of the store's own write methods. After the
  // dropped tables a question may fail, and then it must fail as it does on the fresh store.
  const std::vector<std::pair<std::string, std::function<void(Store&)>>> changes{
      {"an operation",
       [](Store& s) {
         testing::apply_ops(s, task_op(10, {{"state", std::string("done")}}));
       }},
      {"a delete", [](Store& s) { testing::apply_ops(s, testing::delete_op("item", kPlan, testing::at(10))); }},
      {"a snapshot",
       [](Store& s) {
         // ASSERT_TRUE returns from the enclosing function, here the lambda: a failure is
         // recorded, but the test goes on to the comparison.
         ASSERT_TRUE(s.absorb_snapshot(std::vector{task_op(10, {{"binned", true}})}, {}, {}, "s.json.zst"));
       }},
      {"a reset", [](Store& s) { ASSERT_TRUE(s.reset_projection()); }},
      {"raw SQL", [](Store& s) { testing::exec_sql(s, "DELETE FROM item; DELETE FROM label; DELETE FROM domain"); }},
      {"a dropped table",
       [](Store& s) { testing::exec_sql(s, "DROP TABLE item; DROP TABLE label; DROP TABLE domain"); }},
  };
  for (const auto& [change, make] : changes) {
    for (const Asked& question : questions()) {
      // Each pair of change and question gets its own stores, so that no other question asked
      // after the change can refresh what this one relies on.
      Store store = testing::open_store();
      fill(store);
      // The first call gives the store an answer to keep and the second may be served from it;
      // both must agree before the change is made.
      const std::string before = question.ask(store);
      EXPECT_EQ(question.ask(store), before) << question.name;
      make(store);
      Store fresh = testing::open_store();
      fill(fresh);
      make(fresh);
      EXPECT_EQ(question.ask(store), question.ask(fresh)) << question.name << " after " << change;
    }
  }
}

// Read positions are kept across writes of items, so each change of a position must reach them.
TEST(KeptState, EveryChangeOfAReadPositionIsSeenByTheNextCall) {
  constexpr std::string_view kSegment = "000001.jsonl";
  // The batch, the snapshot and the raw SQL move the position of the first segment from 40 to 90,
  // 120 and 7. The rolled back update leaves 40 in the table, so the 7 must not be seen.
  const std::vector<std::pair<std::string, std::function<void(Store&)>>> changes{
      {"a batch", [&](Store& s) { ASSERT_TRUE(s.apply_batch({}, BatchCursor{"dev-a", std::string(kSegment), 90, 4})); }},
      {"a batch of a new segment",
       [&](Store& s) { ASSERT_TRUE(s.apply_batch({}, BatchCursor{"dev-a", "000002.jsonl", 5, 5})); }},
      {"a snapshot",
       [&](Store& s) { ASSERT_TRUE(s.absorb_snapshot({}, {{"dev-a", {{std::string(kSegment), 120}}}}, {}, "s.json.zst")); }},
      {"a reset", [](Store& s) { ASSERT_TRUE(s.reset_projection()); }},
      {"raw SQL", [](Store& s) { testing::exec_sql(s, "UPDATE sync_cursor SET byte_offset = 7"); }},
      {"a rolled back change",
       [](Store& s) { testing::exec_sql(s, "BEGIN; UPDATE sync_cursor SET byte_offset = 7; ROLLBACK"); }},
  };
  for (const auto& [change, make] : changes) {
    const auto prepare = [&](Store& store) {
      ASSERT_TRUE(store.apply_batch({}, BatchCursor{"dev-a", std::string(kSegment), 40, 3}));
    };
    Store store = testing::open_store();
    prepare(store);
    ASSERT_EQ(store.cursor("dev-a", kSegment).value_or(99), 40u);
    // A segment that has not been read answers 0. Asking for it here lets the store keep that
    // answer too, which the batch of a new segment then has to replace.
    ASSERT_EQ(store.cursor("dev-a", "000002.jsonl").value_or(99), 0u);
    // This write comes between two reads of the position, so the second read must still give 40.
    // The fresh store below does without it, as it should make no difference to positions.
    testing::apply_ops(store, task_op(10, {{"title", std::string("a write of an item keeps the positions")}}));
    ASSERT_EQ(store.cursor("dev-a", kSegment).value_or(99), 40u);
    make(store);
    Store fresh = testing::open_store();
    prepare(fresh);
    make(fresh);
    // The second name is spelled as a string_view because both elements of the list need the same
    // type.
    for (const std::string_view segment : {kSegment, std::string_view("000002.jsonl")}) {
      EXPECT_EQ(store.cursor("dev-a", segment).value_or(99), fresh.cursor("dev-a", segment).value_or(99))
          << segment << " after " << change;
    }
  }
}

TEST(KeptState, TheDayIsPartOfAViewsQuestion) {
  Store store = testing::open_store();
  testing::apply_ops(store, task_op(1, {{"title", std::string("t")},
                                        {"stage", std::string("ready")},
                                        {"planned_on", std::string("2024-05-07")}}));
  // The item is planned for Tuesday: on Monday it is upcoming and not in Today, on Tuesday it is
  // in Today. Monday is asked again at the end, when an answer kept without its day would give
  // Tuesday's 1.
  EXPECT_EQ(store.view_count(View::Today, kMonday), 0u);
  EXPECT_EQ(store.view_count(View::Today, kTuesday), 1u);
  EXPECT_EQ(store.view_count(View::Upcoming, kMonday), 1u);
  EXPECT_EQ(store.view_count(View::Today, kMonday), 0u);
}

TEST(KeptState, ASearchIsKeptPerTextAndLimit) {
  Store store = testing::open_store();
  for (std::uint32_t n = 1; n <= 3; ++n) {
    // Items 1 and 2 are titled "tea" and item 3 "coffee".
    testing::apply_ops(store, testing::set_op("item", testing::id_text(n), testing::at(n),
                                              {{"title", std::string(n == 3 ? "coffee" : "tea")}}));
  }
  EXPECT_EQ(store.search_items("tea", 10)->size(), 2u);
  // An answer kept by text alone would give 2 here, and the last search for "tea" would give 1 if
  // this shorter answer had replaced the one for limit 10.
  EXPECT_EQ(store.search_items("tea", 1)->size(), 1u);
  EXPECT_EQ(store.search_items("coffee", 10)->size(), 1u);
  EXPECT_EQ(store.search_items("tea", 10)->size(), 2u);
}

}  // namespace
}  // namespace elvarin::store
