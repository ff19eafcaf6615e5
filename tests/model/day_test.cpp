/*
 * Pins down the calendar day and time-of-day values: parsing, display, ordering and conversion
 * from days or milliseconds since 1970-01-01. Most tests are tables that turn a result into either
 * its text or its error message, so accepted and refused input can be compared in the same way.
 * One test walks the whole supported range, from year 1 to year 9999, and uses the field-based
 * constructor as the reference for the conversion from day counts.
 */
#include "model/day.hpp"

#include <gtest/gtest.h>

namespace elvarin::model {
namespace {

// Text of the wrong shape gives the first message; text of the right shape that names no real day
// or time gives the second.
constexpr std::string_view kBadFormat = "invalid format, expected YYYY-MM-DD or HH:MM";
constexpr std::string_view kOutOfRange = "value out of range";
// 9999-12-31 counted in days from 1970-01-01.
constexpr std::int64_t kLastEpochDay = 2932896;
// 0001-01-01 on the same scale; one day earlier is already out of range.
constexpr std::int64_t kFirstEpochDay = -719162;

// Works for both Day and TimeOfDay, because each has text() and reports a DayError.
template <class T>
std::string text_or_error(const std::expected<T, DayError>& result) {
  return result ? result->text() : result.error().message();
}

TEST(DayParse, ChecksFormatThenCalendar) {
  struct Case {
    std::string_view text;
    std::string_view expected;  // the displayed day, or the error text
  };
  // The shape is checked first, so "2024-2-29" is a format error although the day exists.
  // "20240-2-29" has the right ten characters but its first hyphen is one place late. 1900 is no
  // leap year, being divisible by 100 but not by 400, while 2000 is one.
  const Case cases[] = {
      {"2024-02-29", "2024-02-29"},
      {"2000-02-29", "2000-02-29"},
      {"2023-02-29", kOutOfRange},
      {"1900-02-29", kOutOfRange},
      {"0000-01-01", kOutOfRange},
      {"2024-13-01", kOutOfRange},
      {"2024-00-10", kOutOfRange},
      {"2024-04-31", kOutOfRange},
      {"2024-04-00", kOutOfRange},
      {"0001-01-01", "0001-01-01"},
      {"9999-12-31", "9999-12-31"},
      {"2024-2-29", kBadFormat},
      {"2024/02/29", kBadFormat},
      {" 2024-02-29", kBadFormat},
      {"2024-02-29T10:00", kBadFormat},
      {"+024-02-29", kBadFormat},
      {"2024-0a-29", kBadFormat},
      {"20240-2-29", kBadFormat},
      {"", kBadFormat},
  };
  for (const auto& c : cases) EXPECT_EQ(text_or_error(Day::parse(c.text)), c.expected) << c.text;
}

TEST(DayText, PadsYearToFourDigits) {
  EXPECT_EQ(Day::from_ymd(5, 1, 1)->text(), "0005-01-01");
  EXPECT_EQ(Day::from_ymd(2025, 3, 7)->text(), "2025-03-07");
}

TEST(DayFromYmd, RejectsOutOfRangeFields) {
  // Years run from 1 to 9999, which fits the four-digit display.
  EXPECT_FALSE(Day::from_ymd(10000, 1, 1));
  EXPECT_FALSE(Day::from_ymd(-1, 1, 1));
  EXPECT_FALSE(Day::from_ymd(2024, 2, 30));
  EXPECT_EQ(Day::from_ymd(2024, 0, 1).error().kind, DayError::Kind::OutOfRange);
}

TEST(DayCompare, ByYearThenMonthThenDay) {
  EXPECT_LT(*Day::parse("2024-12-31"), *Day::parse("2025-01-01"));
  EXPECT_LT(*Day::parse("2025-01-31"), *Day::parse("2025-02-01"));
  EXPECT_LT(*Day::parse("2025-02-01"), *Day::parse("2025-02-02"));
}

TEST(DayFromEpochDays, KnownCountsAndBothEnds) {
  struct Case {
    std::int64_t days;
    std::string_view expected;
  };
  // Day 59 of 1970 is 31 days of January plus 28 of February, hence 1 March.
  const Case cases[] = {
      {0, "1970-01-01"},
      {-1, "1969-12-31"},
      {59, "1970-03-01"},
      {11016, "2000-02-29"},
      {19782, "2024-02-29"},
      {kFirstEpochDay, "0001-01-01"},
      {kLastEpochDay, "9999-12-31"},
      {kFirstEpochDay - 1, kOutOfRange},
      {kLastEpochDay + 1, kOutOfRange},
      {INT64_MIN, kOutOfRange},
      {INT64_MAX, kOutOfRange},
  };
  for (const auto& c : cases) EXPECT_EQ(text_or_error(Day::from_epoch_days(c.days)), c.expected) << c.days;
}

// Walks the whole range one day at a time: each count must give the calendar successor of the one
// before, which pins every month length and leap rule of the conversion.
TEST(DayFromEpochDays, ConsecutiveCountsAreConsecutiveDays) {
  auto previous = *Day::from_epoch_days(kFirstEpochDay);
  for (std::int64_t days = kFirstEpochDay + 1; days <= kLastEpochDay; ++days) {
    auto day = *Day::from_epoch_days(days);
    // Relies on from_ymd refusing impossible days. After 2024-12-31, day 32 is refused, then month
    // 13, and the third attempt gives 2025-01-01. The loop stops at the last valid day, so year
    // 10000 is never needed.
    auto successor = Day::from_ymd(previous.year(), previous.month(), previous.day() + 1);
    if (!successor) successor = Day::from_ymd(previous.year(), previous.month() + 1, 1);
    if (!successor) successor = Day::from_ymd(previous.year() + 1, 1, 1);
    ASSERT_EQ(day, *successor) << days;
    previous = day;
  }
}

TEST(DayFromEpochMs, TruncatesToTheDay) {
  EXPECT_EQ(Day::from_epoch_ms(0)->text(), "1970-01-01");
  EXPECT_EQ(Day::from_epoch_ms(86399999)->text(), "1970-01-01");
  EXPECT_EQ(Day::from_epoch_ms(86400000)->text(), "1970-01-02");
  // 19782 full days of 86400000 ms plus 86399999 ms, the last millisecond of the leap day.
  EXPECT_EQ(Day::from_epoch_ms(1709251199999)->text(), "2024-02-29");
}

TEST(TimeOfDayParse, ChecksFormatThenRange) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // "24:00" is well formed but refused, so midnight can only be written as "00:00".
  const Case cases[] = {
      {"00:00", "00:00"}, {"23:59", "23:59"}, {"07:05", "07:05"}, {"24:00", kOutOfRange},
      {"12:60", kOutOfRange}, {"7:05", kBadFormat}, {"07:05:00", kBadFormat}, {"07-05", kBadFormat},
      {"0a:05", kBadFormat}, {" 7:05", kBadFormat}, {"", kBadFormat},
  };
  for (const auto& c : cases) EXPECT_EQ(text_or_error(TimeOfDay::parse(c.text)), c.expected) << c.text;
}

}  // namespace
}  // namespace elvarin::model
