// Fields behave as a map ordered by name, whatever order they are given or changed in: journal lines
// and the projection both rely on that order.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "sync/value.hpp"

namespace elvarin::sync {
namespace {

using namespace std::string_literals;

// Keeps iteration order, so comparing the result with a literal list checks order as well as
// membership.
std::vector<std::string> names_of(const Fields& fields) {
  std::vector<std::string> names;
  for (const auto& [name, value] : fields) names.push_back(name);
  return names;
}

TEST(Fields, KeepTheOrderOfAMapByNameInWhateverOrderTheyChange) {
  // Prefixes, a name differing only in case, the empty name and non-ASCII bytes can expose an
  // order other than that of std::string. Eight names over 30 steps repeat often, so the changes
  // meet present as well as absent names.
  const std::vector<std::string> pool{"title", "a", "", "Title", "ti", "title2", "z", "\xc3\xa9t\xc3\xa9"};
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    Fields fields;
    std::map<std::string, Value, std::less<>> expected;
    for (int step = 0; step < 30; ++step) {
      const std::string& name = pool[random() % pool.size()];
      const Value value = std::int64_t{step};
      switch (random() % 4) {
        case 0:
          fields.insert_or_assign(name, value);
          expected.insert_or_assign(name, value);
          break;
        case 1:
          // Leaves the value of a name already present; since each step has its own value, an
          // overwrite would show in the comparison below.
          fields.emplace(name, value);
          expected.emplace(name, value);
          break;
        case 2: EXPECT_EQ(fields.erase(name), expected.erase(name)); break;
        default: fields[name] = value; expected[name] = value;
      }
      // Must hold before the loop, which advances field once for each expected entry and would run
      // past the end of a shorter Fields.
      ASSERT_EQ(fields.size(), expected.size());
      auto field = fields.begin();
      for (const auto& [name_expected, value_expected] : expected) {
        EXPECT_EQ(field->first, name_expected);
        EXPECT_EQ(field->second, value_expected);
        ++field;
      }
    }
  }
}

TEST(Fields, LookUpAsAMapDoes) {
  Fields fields{{"title", "tea"s}, {"note", nullptr}, {"title", "coffee"s}};
  EXPECT_EQ(names_of(fields), (std::vector<std::string>{"note", "title"}));
  EXPECT_EQ(fields.at("title"), Value("tea"s));  // the first of two values given for one name
  EXPECT_TRUE(fields.contains("note"));
  EXPECT_EQ(fields.find("rank"), fields.end());
  EXPECT_THROW((void)fields.at("rank"), std::out_of_range);
  // Inserts the absent name with null, so it has to follow the checks that need "rank" to be
  // missing.
  EXPECT_EQ(fields["rank"], Value(nullptr));
  EXPECT_EQ(names_of(fields), (std::vector<std::string>{"note", "rank", "title"}));
  EXPECT_EQ(fields, (Fields{{"title", "tea"s}, {"rank", nullptr}, {"note", nullptr}}));
}

}  // namespace
}  // namespace elvarin::sync
