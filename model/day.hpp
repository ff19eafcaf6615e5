// Calendar days (proleptic Gregorian, years 1 to 9999) and times of day, with their single text forms
// YYYY-MM-DD and HH:MM. Every way of making a value checks it, so a Day is always a real date.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "model/expected_layout.hpp"

namespace elvarin::model {

// UTC days have no leap seconds: the wall clock in milliseconds counts exactly this many per day.
inline constexpr std::int64_t kMillisecondsPerDay = 86'400'000;

struct DayError {
  enum class Kind { InvalidFormat, OutOfRange };
  Kind kind;
  // "invalid format, expected YYYY-MM-DD or HH:MM" or "value out of range"
  std::string message() const;
};

class Day {
 public:
  static std::expected<Day, DayError> from_ymd(std::int32_t year, std::uint8_t month, std::uint8_t day);
  // Days since 1970-01-01 (negative before it).
  static std::expected<Day, DayError> from_epoch_days(std::int64_t days);
  // The current UTC day for a wall clock in milliseconds since the epoch.
  static std::expected<Day, DayError> from_epoch_ms(std::int64_t ms);
  // Exactly "YYYY-MM-DD": no sign, no spaces, no trimming.
  static std::expected<Day, DayError> parse(std::string_view text);

  std::string text() const;
  std::int32_t year() const { return year_; }
  std::uint8_t month() const { return month_; }
  std::uint8_t day() const { return day_; }

  friend auto operator<=>(const Day&, const Day&) = default;

 private:
  Day(std::int32_t year, std::uint8_t month, std::uint8_t day)
      : year_(static_cast<std::int16_t>(year)), month_(month), day_(day) {}
  std::int16_t year_;  // 1 to 9999; 16 bits leave no tail padding
  std::uint8_t month_;
  std::uint8_t day_;
};

class TimeOfDay {
 public:
  // Exactly "HH:MM".
  static std::expected<TimeOfDay, DayError> parse(std::string_view text);

  std::string text() const;
  std::uint8_t hour() const { return hour_; }
  std::uint8_t minute() const { return minute_; }

  friend auto operator<=>(const TimeOfDay&, const TimeOfDay&) = default;

 private:
  TimeOfDay(std::uint8_t hour, std::uint8_t minute) : hour_(hour), minute_(minute) {}
  std::uint8_t hour_;
  std::uint8_t minute_;
};

static_assert(fits_in_expected<Day>, "tail padding: see model/expected_layout.hpp");
static_assert(fits_in_expected<TimeOfDay>, "tail padding: see model/expected_layout.hpp");

}  // namespace elvarin::model
