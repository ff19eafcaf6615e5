/*
 * Checks the text forms of the item enums in both directions. A shared helper turns each value
 * into text and back, and a table pins the error messages for refused text. The exact strings
 * matter: a changed spelling could no longer be matched with text written before.
 */
#include "model/item.hpp"

#include <gtest/gtest.h>

namespace elvarin::model {
namespace {

template <class Enum>
void expect_round_trip(std::expected<Enum, ParseEnumError> (*parse)(std::string_view),
                       std::initializer_list<std::pair<Enum, std::string_view>> cases) {
  for (auto [value, text] : cases) {
    EXPECT_EQ(to_text(value), text);
    auto parsed = parse(text);
    // A failed assertion leaves only this helper, so the caller goes on to the next enum.
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, value) << text;
  }
}

TEST(EnumText, EveryValueRoundTrips) {
  expect_round_trip<ItemKind>(parse_item_kind,
                              {{ItemKind::Task, "task"}, {ItemKind::Plan, "plan"}, {ItemKind::Section, "section"}});
  expect_round_trip<State>(parse_state,
                           {{State::Pending, "pending"}, {State::Done, "done"}, {State::Dropped, "dropped"}});
  expect_round_trip<Stage>(parse_stage,
                           {{Stage::Captured, "captured"}, {Stage::Ready, "ready"}, {Stage::Reserved, "reserved"}});
  expect_round_trip<Slot>(parse_slot, {{Slot::Day, "day"}, {Slot::Evening, "evening"}});
}

TEST(EnumText, ParseIsExactAndNamesRejectedTextAndType) {
  // Generic because each parse function returns a different expected type. A text accepted by
  // mistake becomes "(parsed)", which then fails the comparison.
  auto error_text = [](auto parsed) { return parsed ? std::string("(parsed)") : parsed.error().message(); };
  struct Case {
    std::string actual;
    std::string_view expected;
  };
  // Case and spaces count, and the message quotes the rejected text untouched, so a stray space
  // stays visible. "task" is valid for ItemKind yet refused for Slot, as each parser knows only
  // its own words.
  Case cases[] = {
      {error_text(parse_item_kind("Task")), "invalid value \u201CTask\u201D for ItemKind"},
      {error_text(parse_item_kind(" task")), "invalid value \u201C task\u201D for ItemKind"},
      {error_text(parse_state("done ")), "invalid value \u201Cdone \u201D for State"},
      {error_text(parse_stage("someday")), "invalid value \u201Csomeday\u201D for Stage"},
      {error_text(parse_slot("")), "invalid value \u201C\u201D for Slot"},
      {error_text(parse_slot("task")), "invalid value \u201Ctask\u201D for Slot"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

}  // namespace
}  // namespace elvarin::model
