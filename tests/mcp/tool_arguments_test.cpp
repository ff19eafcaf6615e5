// The argument readers, the view and stage names and id-end resolution, with their exact texts.
#include "mcp/arguments.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/mcp/tool_library.hpp"

namespace elvarin::mcp {
namespace {

// The error of a read, or "" when it gave a value.
template <class T>
std::string error_of(const Read<T>& read) {
  return read ? std::string() : read.error();
}

TEST(TextArg, OnlyAStringIsAccepted) {
  const Json arguments = {{"text", "  as written  "}, {"null", nullptr}, {"number", 5}, {"list", {"a"}}};
  EXPECT_EQ(text_arg(arguments, "text"), "  as written  ");
  for (std::string_view key : {"absent", "null", "number", "list"}) {
    EXPECT_EQ(error_of(text_arg(arguments, key)),
              "missing or invalid argument: " + std::string(key) + " (string expected)");
  }
}

TEST(OptText, CountsCharactersNotBytes) {
  const Json arguments = {{"short", repeat("é", 16)}, {"long", repeat("é", 17)}, {"null", nullptr}, {"flag", true}};
  EXPECT_EQ(opt_text(arguments, "short", 16), repeat("é", 16));
  EXPECT_EQ(error_of(opt_text(arguments, "long", 16)), "long is longer than 16 characters");
  EXPECT_EQ(opt_text(arguments, "absent", 16), std::nullopt);
  EXPECT_EQ(opt_text(arguments, "null", 16), std::nullopt);
  EXPECT_EQ(error_of(opt_text(arguments, "flag", 16)), "flag must be a string");
}

TEST(BoolArg, OnlyABooleanIsAccepted) {
  const Json arguments = {{"yes", true}, {"no", false}, {"null", nullptr}, {"text", "true"}, {"number", 1}};
  EXPECT_EQ(bool_arg(arguments, "yes").value(), std::optional<bool>(true));
  EXPECT_EQ(bool_arg(arguments, "no").value(), std::optional<bool>(false));
  EXPECT_EQ(bool_arg(arguments, "absent"), std::nullopt);
  EXPECT_EQ(bool_arg(arguments, "null"), std::nullopt);
  EXPECT_EQ(error_of(bool_arg(arguments, "text")), "text must be a boolean");
  EXPECT_EQ(error_of(bool_arg(arguments, "number")), "number must be a boolean");
}

TEST(LimitArg, AcceptsOnlyJsonIntegersFromOneTo500) {
  const std::string error = "limit must be an integer between 1 and 500";
  struct Case {
    std::string arguments;  // as the agent's JSON text, so that 10.0 and 1e2 stay numbers with a fraction
    std::string expected;   // the limit, or the error
  };
  const Case cases[] = {
      {R"({})", "100"},
      {R"({"limit":null})", "100"},
      {R"({"limit":1})", "1"},
      {R"({"limit":500})", "500"},
      {R"({"limit":0})", error},
      {R"({"limit":-1})", error},
      {R"({"limit":501})", error},
      {R"({"limit":18446744073709551615})", error},
      {R"({"limit":10.5})", error},
      {R"({"limit":10.0})", error},
      {R"({"limit":1e2})", error},
      {R"({"limit":"10"})", error},
      {R"({"limit":true})", error},
  };
  for (const auto& c : cases) {
    const auto limit = limit_arg(Json::parse(c.arguments));
    EXPECT_EQ(limit ? std::to_string(*limit) : limit.error(), c.expected) << c.arguments;
  }
}

TEST(DayArg, TellsAbsentFromNullFromADay) {
  const Json arguments = {{"null", nullptr}, {"day", "2024-02-29"}, {"empty", ""}, {"short", "2025-1-5"},
                          {"impossible", "2023-02-29"}, {"number", 20250105}};
  EXPECT_EQ(day_arg(arguments, "absent"), DayArg{});
  EXPECT_EQ(day_arg(arguments, "null"), DayArg(std::in_place, std::nullopt));
  EXPECT_EQ(day_arg(arguments, "day"), DayArg(std::in_place, model::Day::from_ymd(2024, 2, 29).value()));
  for (std::string_view key : {"empty", "short", "impossible", "number"}) {
    EXPECT_EQ(error_of(day_arg(arguments, key)), std::string(key) + " must be a date formatted YYYY-MM-DD, or null");
  }
}

TEST(TodayArg, DefaultsToTheEngineClocksUtcDay) {
  ToolLibrary library;
  engine::Engine& engine = library.engine();
  EXPECT_EQ(today_arg(Json::object(), engine)->text(), kToday);
  EXPECT_EQ(today_arg({{"today", nullptr}}, engine)->text(), kToday);
  EXPECT_EQ(today_arg({{"today", "2030-12-31"}}, engine)->text(), "2030-12-31");
  for (const Json& bad : {Json("2025-1-5"), Json("2025-03-10T10:00"), Json(""), Json(20250310)}) {
    EXPECT_EQ(error_of(today_arg({{"today", bad}}, engine)), "today must be a date formatted YYYY-MM-DD") << bad.dump();
  }
}

TEST(TitleArg, LimitsBeforeTrimmingAndRefusesBlankTitles) {
  struct Case {
    Json title;
    std::string expected;  // the title read, or the error
  };
  const Case cases[] = {
      {repeat("a", 500) + " ", "title is longer than 500 characters"},
      {repeat("a", 499) + " ", repeat("a", 499)},
      {repeat("é", 500), repeat("é", 500)},
      {"   ", "title must not be empty"},
      {"\u3000\u00a0\t", "title must not be empty"},
      {"\u2003 Plan the trip \n\u3000", "Plan the trip"},
      {42, "title must be a string"},
  };
  for (const auto& c : cases) {
    const auto title = title_arg({{"title", c.title}}, true);
    EXPECT_EQ(title ? title->value() : title.error(), c.expected) << c.title.dump();
  }
}

TEST(TitleArg, AbsentTitleIsAnErrorOnlyWhenRequired) {
  for (const Json& arguments : {Json::object(), Json{{"title", nullptr}}}) {
    EXPECT_EQ(error_of(title_arg(arguments, true)), "missing or invalid argument: title (string expected)");
    EXPECT_EQ(title_arg(arguments, false), std::nullopt);
  }
}

TEST(ParseView, AcceptsEveryNameInAnyLetterCase) {
  struct Case {
    std::string_view text;
    store::View view;
  };
  const Case cases[] = {
      {"inbox", store::View::Inbox},     {"Capture", store::View::Inbox},     {"Today", store::View::Today},
      {"FOCUS", store::View::Today},     {"upcoming", store::View::Upcoming}, {"Horizon", store::View::Upcoming},
      {"anytime", store::View::Anytime}, {"Ready", store::View::Anytime},     {"someday", store::View::Someday},
      {"RESERVE", store::View::Someday}, {"logbook", store::View::Logbook},   {"History", store::View::Logbook},
      {"trash", store::View::Trash},     {"Bin", store::View::Trash},
      // KELVIN SIGN lower-cases to the letter k.
      {"LOGBOO\u212A", store::View::Logbook},
  };
  for (const auto& c : cases) {
    const auto view = parse_view(c.text);
    ASSERT_TRUE(view) << c.text << ": " << view.error();
    EXPECT_EQ(*view, c.view) << c.text;
  }
}

TEST(ParseView, UnknownNameIsRepeatedInLowerCase) {
  const std::string expected = ". Expected one of: inbox, today, upcoming, anytime, someday, logbook, trash";
  struct Case {
    std::string_view text;
    std::string_view lowered;
  };
  const Case cases[] = {
      {"Inbox ", "inbox "},
      {"ÉTÉ", "été"},
      {"ΣΟΦΙΑ", "σοφια"},
      {"ДЕНЬ", "день"},
      {"\u0130NBOX", "i\u0307nbox"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(parse_view(c.text)), "unknown view: " + std::string(c.lowered) + expected) << c.text;
  }
}

TEST(ParseStage, IsExact) {
  EXPECT_EQ(parse_stage("captured"), model::Stage::Captured);
  EXPECT_EQ(parse_stage("ready"), model::Stage::Ready);
  EXPECT_EQ(parse_stage("reserved"), model::Stage::Reserved);
  for (std::string_view text : {"Ready", " ready", "someday", ""}) {
    EXPECT_EQ(error_of(parse_stage(text)), "stage must be one of: captured, ready, reserved") << text;
  }
}

// Two items whose ids share their last six characters, and a third one.
constexpr std::string_view kFirst = "01957a00-0000-7000-8000-aaaaaa123456";
constexpr std::string_view kSecond = "01957a00-0000-7000-8000-bbbbbb123456";
constexpr std::string_view kThird = "01957a00-0000-7000-8000-cccccc654321";

class ItemIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::string_view id : {kFirst, kSecond, kThird}) {
      library_.app_journal().set("item", id,
                                 {{"kind", std::string("task")}, {"title", std::string(id.substr(24))},
                                  {"created_at", std::int64_t{1}}, {"updated_at", std::int64_t{1}}});
    }
  }

  Read<model::ItemId> resolve(std::string_view text) { return item_id(library_.engine().store(), text); }

  ToolLibrary library_;
};

TEST_F(ItemIdTest, ResolvesAFullIdOrAnyUniqueEnd) {
  for (std::string_view text : {kThird, std::string_view("654321"), std::string_view("CCCC654321"),
                                std::string_view(" \t654321\u3000"), std::string_view("a123456")}) {
    const auto id = resolve(text);
    ASSERT_TRUE(id) << text << ": " << id.error();
    EXPECT_EQ(id->text(), text == "a123456" ? kFirst : kThird) << text;
  }
}

TEST_F(ItemIdTest, ExplainsWhyAnIdCannotBeResolved) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"54321", "id too short: give at least 6 characters"},
      {"  54321  ", "id too short: give at least 6 characters"},
      {"123456", "\u201C123456\u201D is ambiguous (2 items): give more characters"},
      {"999999", "no item has an id ending with \u201C999999\u201D"},
      {" 65432g ", "no item has an id ending with \u201C65432g\u201D"},
      {"éééééé", "no item has an id ending with \u201Céééééé\u201D"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(resolve(c.text)), c.error) << c.text;
}

}  // namespace
}  // namespace elvarin::mcp
