// Days, times of day and rank keys come from agents and from other devices' journals. Whatever parses
// must print back to the same text, and `between` must give a valid key strictly inside its bounds.
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz/invariant.hpp"
#include "model/day.hpp"
#include "model/rank.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace elvarin::model;
  using elvarin::fuzz::require;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto day = Day::parse(text)) require(day->text() == text, "a day prints back as its text");
  if (auto time = TimeOfDay::parse(text)) require(time->text() == text, "a time of day prints back as its text");

  // The input splits at its first NUL into a low and a high bound; an empty side is an absent bound.
  auto split = text.find('\0');
  std::string_view low_text = text.substr(0, split);
  std::string_view high_text = split == std::string_view::npos ? std::string_view{} : text.substr(split + 1);
  std::optional<std::string_view> low = low_text.empty() ? std::nullopt : std::optional(low_text);
  std::optional<std::string_view> high = high_text.empty() ? std::nullopt : std::optional(high_text);
  auto key = rank::between(low, high);
  if (!key) return 0;
  require(rank::validate(*key).has_value(), "a new rank key is valid");
  require(!low || *low < *key, "a new rank key sorts after its low bound");
  require(!high || *key < *high, "a new rank key sorts before its high bound");
  return 0;
}
