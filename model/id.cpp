#include "model/id.hpp"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>

#include "platform/random.hpp"

namespace elvarin::model {
namespace {

// Layout of the ids we make, after the 48-bit millisecond timestamp and around the version and variant
// bits: a 42-bit counter (the 12 bits of rand_a and the top 30 bits of rand_b), then 32 fresh random
// bits. The counter starts at a random value below half its range each millisecond, so it has room to
// count up for ids made within that millisecond.
constexpr int kCounterBitsInRandB = 30;
constexpr int kCounterBits = 12 + kCounterBitsInRandB;
constexpr std::uint64_t kCounterMax = (std::uint64_t{1} << kCounterBits) - 1;
constexpr std::uint64_t kCounterSeedMask = kCounterMax >> 1;
constexpr std::size_t kTextLength = 36;
constexpr std::size_t kHexLength = 32;
constexpr std::size_t kBracedLength = 38;
constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::array<std::size_t, 4> kHyphenPositions = {8, 13, 18, 23};
constexpr std::string_view kHexDigits = "0123456789abcdef";

struct V7Fields {
  std::uint64_t unix_ms;
  std::uint64_t counter;
};

// The process-wide sequence: (unix_ms, counter) only ever grows, even when the wall clock steps back.
class V7Sequence {
 public:
  V7Fields next(std::uint64_t now_ms, std::uint64_t random_seed) {
    std::lock_guard lock(mutex_);
    if (now_ms > last_.unix_ms) {
      last_ = {now_ms, random_seed & kCounterSeedMask};
    } else if (last_.counter < kCounterMax) {
      ++last_.counter;
    } else {
      // Counter exhausted within one millisecond: borrow the next millisecond.
      last_ = {last_.unix_ms + 1, random_seed & kCounterSeedMask};
    }
    return last_;
  }

 private:
  std::mutex mutex_;
  V7Fields last_{0, 0};
};

V7Sequence& sequence() {
  static V7Sequence instance;
  return instance;
}

std::uint64_t now_unix_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t load_u64(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

std::optional<std::uint8_t> hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Strips braces or the urn prefix and then the hyphens, leaving the 32 hex digits, or nothing when the
// text has none of the accepted shapes.
std::optional<std::string> hex_digits_of(std::string_view text) {
  if (text.size() == kHexLength) return std::string(text);
  if (text.size() == kBracedLength && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, kTextLength);
  } else if (text.size() == kUrnPrefix.size() + kTextLength &&
             equals_ignoring_ascii_case(text.substr(0, kUrnPrefix.size()), kUrnPrefix)) {
    text = text.substr(kUrnPrefix.size());
  }
  if (text.size() != kTextLength) return std::nullopt;
  std::string digits;
  digits.reserve(kHexLength);
  std::size_t next_hyphen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen_expected = next_hyphen < kHyphenPositions.size() && i == kHyphenPositions[next_hyphen];
    if (hyphen_expected) {
      if (text[i] != '-') return std::nullopt;
      ++next_hyphen;
    } else {
      digits.push_back(text[i]);
    }
  }
  return digits;
}

}  // namespace

Uuid Uuid::new_v7() {
  std::array<std::uint8_t, 12> random{};
  platform::random_bytes(random.data(), random.size());
  V7Fields fields = sequence().next(now_unix_ms(), load_u64(random.data()));

  Uuid uuid;
  auto& b = uuid.bytes_;
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(fields.unix_ms >> (40 - 8 * i));
  std::uint64_t rand_a = fields.counter >> kCounterBitsInRandB;
  std::uint64_t counter_low = fields.counter & ((std::uint64_t{1} << kCounterBitsInRandB) - 1);
  b[6] = static_cast<std::uint8_t>(0x70 | (rand_a >> 8));
  b[7] = static_cast<std::uint8_t>(rand_a);
  b[8] = static_cast<std::uint8_t>(0x80 | (counter_low >> 24));
  b[9] = static_cast<std::uint8_t>(counter_low >> 16);
  b[10] = static_cast<std::uint8_t>(counter_low >> 8);
  b[11] = static_cast<std::uint8_t>(counter_low);
  for (int i = 0; i < 4; ++i) b[12 + i] = random[8 + i];
  return uuid;
}

std::expected<Uuid, IdParseError> Uuid::parse(std::string_view text) {
  auto digits = hex_digits_of(text);
  if (!digits) return std::unexpected(IdParseError{});
  Uuid uuid;
  for (std::size_t i = 0; i < uuid.bytes_.size(); ++i) {
    auto high = hex_value((*digits)[2 * i]);
    auto low = hex_value((*digits)[2 * i + 1]);
    if (!high || !low) return std::unexpected(IdParseError{});
    uuid.bytes_[i] = static_cast<std::uint8_t>(*high << 4 | *low);
  }
  return uuid;
}

std::string Uuid::text() const {
  std::string out;
  out.reserve(kTextLength);
  std::size_t next_hyphen = 0;
  for (std::uint8_t byte : bytes_) {
    if (next_hyphen < kHyphenPositions.size() && out.size() == kHyphenPositions[next_hyphen]) {
      out.push_back('-');
      ++next_hyphen;
    }
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0x0F]);
  }
  return out;
}

}  // namespace elvarin::model
