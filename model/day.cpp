/*
 * Converts between calendar dates, day counts from 1970-01-01 and fixed-width text, for years 1 to
 * 9999. The parsers check the shape first and the values second, so "2023-2-9" is an invalid
 * format while "2023-02-29" is out of range. Dates from text and from day counts both end in
 * from_ymd, which holds the calendar rules. The day arithmetic counts years from March, so a leap
 * day falls at the end of its year.
 */
#include "model/day.hpp"

#include <cstddef>

namespace elvarin::model {
namespace {

constexpr std::int32_t kMinYear = 1;
constexpr std::int32_t kMaxYear = 9999;
// Day 0 of the civil-from-days method is 0000-03-01, this many days before 1970-01-01.
constexpr std::int64_t kEpochShift = 719468;
// 400 years of 365 days plus 97 leap days, after which the calendar repeats.
constexpr std::int64_t kDaysPerEra = 146097;

constexpr bool is_leap_year(std::int32_t year) {
  return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

// `month` must be 1 to 12, as it indexes the table; from_ymd checks that before calling.
constexpr std::uint8_t month_length(std::int32_t year, std::uint8_t month) {
  constexpr std::uint8_t kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kLengths[month - 1];
}

// Inverse of the conversion in from_epoch_days, for dates of years 1 to 9999 only.
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // January and February belong to the March-based year before, so 1970-01-01 counts in 1969. For
  // year 1 this gives 0, still not negative.
  year -= month <= 2;
  std::int64_t era = year / 400;  // years here are positive, so truncation is floor
  auto year_of_era = static_cast<unsigned>(year - era * 400);
  // The fraction yields the days before a month counted from March: April gives (153 * 1 + 2) / 5
  // = 31. For 1970-01-01 it is 306, day_of_era becomes 135080, and 4 * 146097 + 135080 - 719468 =
  // 0.
  unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * kDaysPerEra + static_cast<std::int64_t>(day_of_era) - kEpochShift;
}

// Checked before converting so that no count, however large, can overflow the arithmetic.
constexpr std::int64_t kFirstEpochDay = days_from_civil(kMinYear, 1, 1);
// Evaluated at compile time; the accepted counts run from -719162 to 2932896.
constexpr std::int64_t kLastEpochDay = days_from_civil(kMaxYear, 12, 31);

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal value of text[from, from + count), all of which the caller has checked are digits.
int decimal(std::string_view text, std::size_t from, std::size_t count) {
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

void append_padded(std::string& out, int value, int width) {
  std::string digits = std::to_string(value);
  // Pads but never cuts: 7 at width 2 becomes "07", and a longer number is written whole.
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

constexpr DayError kInvalidFormat{DayError::Kind::InvalidFormat};
constexpr DayError kOutOfRange{DayError::Kind::OutOfRange};

}  // namespace

std::string DayError::message() const {
  return kind == Kind::InvalidFormat ? "invalid format, expected YYYY-MM-DD or HH:MM" : "value out of range";
}

std::expected<Day, DayError> Day::from_ymd(std::int32_t year, std::uint8_t month, std::uint8_t day) {
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12) return std::unexpected(kOutOfRange);
  if (day < 1 || day > month_length(year, month)) return std::unexpected(kOutOfRange);
  return Day(year, month, day);
}

std::expected<Day, DayError> Day::from_epoch_days(std::int64_t days) {
  if (days < kFirstEpochDay || days > kLastEpochDay) return std::unexpected(kOutOfRange);
  std::int64_t shifted = days + kEpochShift;  // non-negative within the range above
  std::int64_t era = shifted / kDaysPerEra;
  auto day_of_era = static_cast<unsigned>(shifted - era * kDaysPerEra);
  // Takes out the leap days before dividing by 365. On the last day of an era, 146096, this gives
  // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400, one year too many.
  unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Undoes the month formula above: day 306 gives 1532 / 153 = 10, which is January, and the next
  // line gives day 1.
  unsigned march_month = (5 * day_of_year + 2) / 153;  // March is 0
  unsigned day = day_of_year - (153 * march_month + 2) / 5 + 1;
  unsigned month = march_month < 10 ? march_month + 3 : march_month - 9;
  // Gives January and February back to the calendar year they belong to.
  std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2);
  return from_ymd(static_cast<std::int32_t>(year), static_cast<std::uint8_t>(month),
                  static_cast<std::uint8_t>(day));
}

std::expected<Day, DayError> Day::from_epoch_ms(std::int64_t ms) { return from_epoch_days(ms / kMillisecondsPerDay); }

std::expected<Day, DayError> Day::parse(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::unexpected(kInvalidFormat);
  // Digits are checked before decimal() runs, which would turn other characters into nonsense
  // values. This also refuses signs and spaces.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_digit(text[i])) return std::unexpected(kInvalidFormat);
  }
  // Two digits reach 99 at most, so the narrowing casts lose nothing. Year 0000 has the right
  // shape but from_ymd refuses it.
  return from_ymd(decimal(text, 0, 4), static_cast<std::uint8_t>(decimal(text, 5, 2)),
                  static_cast<std::uint8_t>(decimal(text, 8, 2)));
}

std::string Day::text() const {
  std::string out;
  append_padded(out, year_, 4);
  out.push_back('-');
  append_padded(out, month_, 2);
  out.push_back('-');
  append_padded(out, day_, 2);
  return out;
}

std::expected<TimeOfDay, DayError> TimeOfDay::parse(std::string_view text) {
  if (text.size() != 5 || text[2] != ':') return std::unexpected(kInvalidFormat);
  for (std::size_t i : {0, 1, 3, 4}) {
    if (!is_digit(text[i])) return std::unexpected(kInvalidFormat);
  }
  int hour = decimal(text, 0, 2);
  int minute = decimal(text, 3, 2);
  // The last accepted time is 23:59; "24:00" is out of range.
  if (hour > 23 || minute > 59) return std::unexpected(kOutOfRange);
  return TimeOfDay(static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute));
}

std::string TimeOfDay::text() const {
  std::string out;
  append_padded(out, hour_, 2);
  out.push_back(':');
  append_padded(out, minute_, 2);
  return out;
}

}  // namespace elvarin::model
