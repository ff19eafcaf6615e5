// Which JSON values each column type accepts, and what it stores for them.
#include "store/columns.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace elvarin::store::columns {
namespace {

// Runs a table of JSON values through the conversion of their columns and compares each result
// with what should be stored. For each case the test finds the table with entity(), then the
// column in it, and hands the value to the column's ty.convert. Cases that differ in one detail
// sit side by side to mark where acceptance ends.
struct Case {
  std::string entity;
  std::string column;
  sync::Value value;
  // A refusal and a stored NULL are different results: null for item.title is refused and expects
  // std::nullopt, while null for item.closed_at is accepted and expects SqlValue(nullptr).
  std::optional<SqlValue> stored;  // nothing: refused
};

// The accepted hash has 64 small letters. The refused ones differ from it in one respect:
// capitals, a length of 63, or a last character g, which is no hex digit.
const std::string kHash(64, 'a');

TEST(ColumnTypes, ConvertAcceptsOnlyValuesThatFit) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // 2024-02-29 is kept as a leap day, 2023-02-30 does not exist, and 2024-2-1 lacks its zeros.
  // 18446744073709551616 is 2 to the power 64, too large for a 64-bit integer. A flag is stored as
  // 1 or 0, yet the integer 1 is refused as a flag.
  const std::vector<Case> cases{
      {"item", "title", std::string("a"), SqlValue(std::string("a"))},
      {"item", "title", nullptr, std::nullopt},
      {"item", "title", std::int64_t{5}, std::nullopt},
      {"item", "title", sync::RawJson{"[\"a\"]"}, std::nullopt},
      {"item", "focus_rank", nullptr, SqlValue(nullptr)},
      {"item", "focus_rank", true, std::nullopt},
      {"item", "created_at", std::int64_t{-3}, SqlValue(std::int64_t{-3})},
      {"item", "created_at", std::string("5"), std::nullopt},
      {"item", "created_at", sync::RawJson{"1.5"}, std::nullopt},
      {"item", "created_at", sync::RawJson{"18446744073709551616"}, std::nullopt},
      {"item", "created_at", true, std::nullopt},
      {"item", "created_at", nullptr, std::nullopt},
      {"item", "closed_at", nullptr, SqlValue(nullptr)},
      {"item", "closed_at", std::int64_t{7}, SqlValue(std::int64_t{7})},
      {"item", "binned", true, SqlValue(std::int64_t{1})},
      {"item", "binned", false, SqlValue(std::int64_t{0})},
      {"item", "binned", std::int64_t{1}, std::nullopt},
      {"item", "kind", std::string("section"), SqlValue(std::string("section"))},
      {"item", "kind", std::string("Task"), std::nullopt},
      {"item", "kind", std::string("note"), std::nullopt},
      {"item", "state", std::string("dropped"), SqlValue(std::string("dropped"))},
      {"item", "stage", std::string("reserved"), SqlValue(std::string("reserved"))},
      {"item", "slot", std::string("evening"), SqlValue(std::string("evening"))},
      {"item", "slot", nullptr, std::nullopt},
      {"item", "planned_on", std::string("2024-02-29"), SqlValue(std::string("2024-02-29"))},
      {"item", "planned_on", std::string("2023-02-30"), std::nullopt},
      {"item", "planned_on", std::string("2024-2-1"), std::nullopt},
      {"item", "planned_on", nullptr, SqlValue(nullptr)},
      {"item", "alert_at", std::string("09:30"), SqlValue(std::string("09:30"))},
      {"item", "alert_at", std::string("24:00"), std::nullopt},
      {"attachment", "size", std::int64_t{0}, SqlValue(std::int64_t{0})},
      {"attachment", "size", max, SqlValue(max)},
      {"attachment", "size", std::int64_t{-1}, std::nullopt},
      {"attachment", "hash", kHash, SqlValue(kHash)},
      {"attachment", "hash", std::string(64, 'A'), std::nullopt},
      {"attachment", "hash", std::string(63, 'a'), std::nullopt},
      {"attachment", "hash", std::string(63, 'a') + "g", std::nullopt},
      {"attachment", "mime", nullptr, SqlValue(nullptr)},
      {"setting", "value", std::string(""), SqlValue(std::string(""))},
  };
  for (const Case& c : cases) {
    const Entity* table = entity(c.entity);
    ASSERT_NE(table, nullptr) << c.entity;
    const Column* target = table->column(c.column);
    ASSERT_NE(target, nullptr) << c.column;
    // The case number is the distance from the start of the vector, which works because c is a
    // reference into it and not a copy.
    EXPECT_EQ(target->ty.convert(c.value), c.stored) << c.entity << "." << c.column << " case " << (&c - cases.data());
  }
}

}  // namespace
}  // namespace elvarin::store::columns
