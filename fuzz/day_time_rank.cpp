// Days, times of day and rank keys come from agents and from other devices' journals. Whatever parses
// must print back to the same text, and `between` must give a valid key strictly inside its bounds.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "model/day.hpp"
#include "model/rank.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace elvarin::model;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto day = Day::parse(text); day && day->text() != text) std::abort();
  if (auto time = TimeOfDay::parse(text); time && time->text() != text) std::abort();

  // The input splits at its first NUL into a low and a high bound; an empty side is an absent bound.
  auto split = text.find('\0');
  std::string_view low_text = text.substr(0, split);
  std::string_view high_text = split == std::string_view::npos ? std::string_view{} : text.substr(split + 1);
  std::optional<std::string_view> low = low_text.empty() ? std::nullopt : std::optional(low_text);
  std::optional<std::string_view> high = high_text.empty() ? std::nullopt : std::optional(high_text);
  auto key = rank::between(low, high);
  if (!key) return 0;
  if (!rank::validate(*key)) std::abort();
  if (low && !(*low < *key)) std::abort();
  if (high && !(*key < *high)) std::abort();
  return 0;
}
