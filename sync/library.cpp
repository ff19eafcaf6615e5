#include "sync/library.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

namespace elvarin::sync {
namespace {

constexpr std::string_view kSegmentSuffix = ".jsonl";
constexpr std::size_t kSegmentDigits = 6;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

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

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // EVP_Digest fails only when OpenSSL cannot allocate its context. Going on would write or check a
  // seal against a digest that is not the data's, so this is treated like any allocation failure.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) std::abort();
  constexpr std::string_view kHex = "0123456789abcdef";
  constexpr std::size_t kSha256Bytes = 32;
  std::string hex;
  hex.reserve(2 * kSha256Bytes);
  for (std::size_t i = 0; i < kSha256Bytes; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace elvarin::sync
