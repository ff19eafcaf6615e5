/*
 * Checks the string keys that order a list: a new key is generated strictly between two
 * neighbours, so an insertion needs no change to other keys. Keys are compared as plain strings
 * over the 62 characters 0-9, A-Z and a-z. Tables pin exact results and errors, and longer runs
 * append, bisect and insert at scattered places to see that keys stay valid, ordered and
 * reasonably short.
 */
#include "model/rank.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace elvarin::model {
namespace {

using Bound = std::optional<std::string_view>;

// An empty optional is an open end, which differs from an empty string: that one is an invalid
// key.
std::string key_or_error(Bound low, Bound high) {
  auto key = rank::between(low, high);
  return key ? *key : key.error().message();
}

TEST(RankBetween, WorkedResults) {
  struct Case {
    Bound low;
    Bound high;
    std::string_view expected;
  };
  // With both ends open the result is the middle digit, V = 31. Halves round up: between V and the
  // open end, (31 + 62) / 2 = 46.5 gives 47, "l". When the digits are adjacent, as in "a" and "b",
  // the low key is kept and extended by a middle digit: "aV".
  const Case cases[] = {
      {{}, {}, "V"},       {"V", {}, "l"},          {{}, "V", "G"},      {"a", "b", "aV"},
      {"ab", "ac", "abV"}, {"a", "a1", "a0V"},      {"Uz", "V", "UzV"},  {{}, "1", "0V"},
      {"y", {}, "z"},      {"z", {}, "zV"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_or_error(c.low, c.high), c.expected)
        << c.low.value_or("none") << " .. " << c.high.value_or("none");
  }
}

TEST(RankBetween, RejectsInvalidBoundsLowFirstThenOrder) {
  struct Case {
    Bound low;
    Bound high;
    std::string_view expected;
  };
  // Both keys are validated before their order is looked at, low first. So "x0" with "a-" names
  // "x0", and "b" with "a-" names "a-" rather than the wrong order. Quotes, backslashes and
  // control characters are escaped in the message, but the accented letter is not.
  const Case cases[] = {
      {"a", "a", "bounds are not in order"},
      {"b", "a", "bounds are not in order"},
      {"", {}, R"(invalid rank: "")"},
      {{}, "a0", R"(invalid rank: "a0")"},
      {"a-b", {}, R"(invalid rank: "a-b")"},
      {"caf\u00e9", {}, "invalid rank: \"caf\u00e9\""},
      {{}, "a b", R"(invalid rank: "a b")"},
      {"x0", "a-", R"(invalid rank: "x0")"},
      {"b", "a-", R"(invalid rank: "a-")"},
      {"a\"b\\c\n\x01", {}, R"(invalid rank: "a\"b\\c\n\u{1}")"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_or_error(c.low, c.high), c.expected);
}

TEST(RankValidate, KeyWithTrailingZeroOrForeignCharacterFails) {
  EXPECT_TRUE(rank::validate("0V"));
  EXPECT_TRUE(rank::validate("zz"));
  // A trailing zero is refused because "V0" comes directly after "V" in string order, which would
  // leave no room for a key between them.
  auto error = rank::validate("V0");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().kind, RankError::Kind::Invalid);
  EXPECT_EQ(error.error().key, "V0");
}

TEST(RankDigitValue, FollowsAlphabetOrder) {
  EXPECT_EQ(rank::digit_value('0'), 0);
  EXPECT_EQ(rank::digit_value('9'), 9);
  EXPECT_EQ(rank::digit_value('A'), 10);
  EXPECT_EQ(rank::digit_value('Z'), 35);
  EXPECT_EQ(rank::digit_value('a'), 36);
  EXPECT_EQ(rank::digit_value('z'), 61);
  EXPECT_EQ(rank::digit_value('-'), std::nullopt);
  // This byte is negative where char is signed, so it must not reach a table as a plain index.
  EXPECT_EQ(rank::digit_value('\xC3'), std::nullopt);
}

TEST(RankBetween, AppendingAfterTheLastKeyGrowsSlowly) {
  std::vector<std::string> keys = {"y"};
  for (int i = 0; i < 6; ++i) keys.push_back(*rank::between(keys.back(), std::nullopt));
  EXPECT_EQ(keys, (std::vector<std::string>{"y", "z", "zV", "zl", "zt", "zx", "zz"}));

  std::string last = "V";
  for (int i = 0; i < 120; ++i) {
    auto next = *rank::between(last, std::nullopt);
    ASSERT_LT(last, next);
    last = next;
  }
  // One position takes the five digits V, l, t, x, z before another character is added. So 120
  // appends to "V" add 24 characters, giving 25.
  EXPECT_LE(last.size(), 120u / 5 + 1);
}

TEST(RankBetween, BisectingTowardsAFixedLowKeyStaysValidAndDistinct) {
  for (std::string_view low : {"a", "0V", "Uz"}) {
    std::string high = "b";
    for (int i = 0; i < 300; ++i) {
      auto key = rank::between(low, high);
      ASSERT_TRUE(key) << low << " .. " << high;
      ASSERT_TRUE(rank::validate(*key)) << *key;
      ASSERT_LT(low, *key);
      ASSERT_LT(*key, high);
      // Each new key becomes the upper bound, so the gap above the fixed low key keeps shrinking
      // and forces keys to grow longer.
      high = *key;
    }
  }
}

// Inserting at pseudo-random places into one ordered list must always land strictly between the
// neighbours, whatever shapes the keys have taken by then.
TEST(RankBetween, RandomInsertionsKeepTheListOrdered) {
  std::vector<std::string> keys;
  // A fixed seed makes a failure repeatable; the unsigned arithmetic below wraps by definition.
  std::uint32_t state = 12345;
  for (int i = 0; i < 2000; ++i) {
    state = state * 1664525u + 1013904223u;
    // A list of n keys has n + 1 gaps, and gap i lies just before key i. The shift drops the low
    // bits, which repeat after short periods in a generator of this kind.
    std::size_t gap = keys.empty() ? 0 : (state >> 8) % (keys.size() + 1);
    // The bounds are views into strings held by the list, so the new key must be computed before
    // the insertion moves those strings.
    Bound low = gap == 0 ? Bound{} : Bound{keys[gap - 1]};
    Bound high = gap == keys.size() ? Bound{} : Bound{keys[gap]};
    auto key = rank::between(low, high);
    ASSERT_TRUE(key);
    ASSERT_TRUE(rank::validate(*key));
    keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(gap), *key);
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // A list with equal neighbours still counts as sorted, so duplicates need their own check.
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

}  // namespace
}  // namespace elvarin::model
