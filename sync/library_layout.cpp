#include "sync/library_layout.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace elvarin::sync {
namespace {

constexpr std::size_t kSegmentDigits = 6;
constexpr std::string_view kAppleDoublePrefix = "._";
constexpr std::string_view kLockFilePrefix = "~$";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_library_name(std::string_view name) {
  return !name.starts_with(kAppleDoublePrefix) && !name.starts_with(kLockFilePrefix);
}

bool is_placeholder(std::string_view name) { return is_library_name(name) && name.ends_with(kPlaceholderSuffix); }

bool is_snapshot_name(std::string_view name) { return is_library_name(name) && name.ends_with(kSnapshotSuffix); }

bool is_segment_file(std::string_view name) { return is_library_name(name) && name.ends_with(kSegmentSuffix); }

std::optional<std::string_view> record_device(std::string_view name) {
  if (!is_library_name(name) || !name.ends_with(kRecordSuffix)) return std::nullopt;
  name.remove_suffix(kRecordSuffix.size());
  if (name.empty() || name.find('.') != std::string_view::npos) return std::nullopt;
  return name;
}

std::optional<std::string> segment_name(std::uint32_t number) {
  if (number > kLastSegmentNumber) return std::nullopt;
  std::array<char, kSegmentDigits> digits;
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
  const auto length = static_cast<std::size_t>(end - digits.data());
  std::string name(kSegmentDigits - length, '0');
  name.append(digits.data(), length);
  name += kSegmentSuffix;
  return name;
}

std::optional<std::uint32_t> segment_number(std::string_view name) {
  if (name.size() != kSegmentDigits + kSegmentSuffix.size() || !name.ends_with(kSegmentSuffix)) return std::nullopt;
  const std::string_view digits = name.substr(0, kSegmentDigits);
  if (!std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
  std::uint32_t number = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return number;
}

std::string path_in(std::string_view folder, std::string_view name) {
  std::string path(folder);
  path += '/';
  path += name;
  return path;
}

std::string record_path(std::string_view device) {
  std::string path = path_in(kDevicesFolder, device);
  path += kRecordSuffix;
  return path;
}

std::string journal_folder(std::string_view device) { return path_in(kLogFolder, device); }

std::string journal_path(std::string_view device, std::string_view segment) {
  return path_in(journal_folder(device), segment);
}

}  // namespace elvarin::sync
