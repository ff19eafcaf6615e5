// Rank keys: short base-62 texts that sort by plain byte comparison, so siblings can be ordered with a
// text sort and new keys made between any two without renumbering the others.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::model {

struct RankError {
  enum class Kind { Invalid, Order };
  Kind kind;
  std::string key;  // the rejected key, for Invalid
  // invalid rank: "{key}" (quoted and escaped), or "bounds are not in order"
  std::string message() const;
};

namespace rank {

// Valid: not empty, every character in 0-9A-Za-z, last character not '0'.
std::expected<void, RankError> validate(std::string_view key);
std::optional<int> digit_value(char c);
// A new valid key strictly between the bounds that are given.
std::expected<std::string, RankError> between(std::optional<std::string_view> low,
                                              std::optional<std::string_view> high);
// The generating step of `between`; only for bounds that `between` has validated.
std::string midpoint(std::string_view low, std::optional<std::string_view> high);

}  // namespace rank
}  // namespace elvarin::model
