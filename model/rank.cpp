#include "model/rank.hpp"

#include "model/text.hpp"

#include <cstddef>

namespace elvarin::model {
namespace {

// Alphabet order equals ASCII order, so byte comparison of keys is comparison of base-62 fractions.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// The first digit of an absent upper bound: just above "z".
constexpr int kAbsentHighDigit = 62;

char digit_char(int value) { return kAlphabet[static_cast<std::size_t>(value)]; }

// Keys reaching midpoint are validated, so every character has a digit value.
int digit_of(char c) { return *rank::digit_value(c); }

// A missing character of the low key counts as "0".
char padded_at(std::string_view key, std::size_t index) { return index < key.size() ? key[index] : '0'; }

std::string_view rest_after(std::string_view key, std::size_t count) {
  return count < key.size() ? key.substr(count) : std::string_view{};
}

}  // namespace

std::string RankError::message() const {
  if (kind == Kind::Order) return "bounds are not in order";
  return "invalid rank: " + quoted_literal(key);
}

namespace rank {

std::optional<int> digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  return std::nullopt;
}

std::expected<void, RankError> validate(std::string_view key) {
  bool valid = !key.empty() && key.back() != '0';
  for (char c : key) valid = valid && digit_value(c).has_value();
  if (!valid) return std::unexpected(RankError{RankError::Kind::Invalid, std::string(key)});
  return {};
}

std::expected<std::string, RankError> between(std::optional<std::string_view> low,
                                              std::optional<std::string_view> high) {
  if (low) {
    if (auto valid = validate(*low); !valid) return std::unexpected(valid.error());
  }
  if (high) {
    if (auto valid = validate(*high); !valid) return std::unexpected(valid.error());
  }
  if (low && high && !(*low < *high)) return std::unexpected(RankError{RankError::Kind::Order, {}});
  return midpoint(low.value_or(std::string_view{}), high);
}

std::string midpoint(std::string_view low, std::optional<std::string_view> high) {
  if (high && !high->empty()) {
    std::size_t common = 0;
    while (common < high->size() && padded_at(low, common) == (*high)[common]) ++common;
    if (common > 0) {
      return std::string(high->substr(0, common)) + midpoint(rest_after(low, common), high->substr(common));
    }
  }
  int low_digit = low.empty() ? 0 : digit_of(low.front());
  int high_digit = high ? digit_of(high->front()) : kAbsentHighDigit;
  if (high_digit - low_digit <= 1) {
    // No digit fits between the first ones: stop at a shorter prefix of the upper bound, or keep the
    // low digit and go on below an open upper bound.
    if (high && high->size() > 1) return std::string(1, high->front());
    return digit_char(low_digit) + midpoint(rest_after(low, 1), std::nullopt);
  }
  return std::string(1, digit_char((low_digit + high_digit + 1) / 2));
}

}  // namespace rank
}  // namespace elvarin::model
