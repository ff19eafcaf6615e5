#include "backends/utf8_lossy.hpp"

namespace elvarin::backends {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct Sequence {
  std::size_t length;  // of the well-formed sequence, or of the maximal ill-formed prefix (at least 1)
  bool well_formed;
};

// The sequence that starts `bytes` (not empty), following the table of well-formed byte sequences:
// the second byte's range depends on the lead byte, which excludes overlong forms, surrogates and
// code points above U+10FFFF.
Sequence next_sequence(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {1, true};
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  std::size_t continuations = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i <= continuations; ++i) {
    if (i == bytes.size()) return {i, false};
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < low || byte > high) return {i, false};
    low = 0x80;
    high = 0xBF;
  }
  return {continuations + 1, true};
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const Sequence sequence = next_sequence(bytes);
    if (sequence.well_formed) {
      text.append(bytes.substr(0, sequence.length));
    } else {
      text.append(kReplacement);
    }
    bytes.remove_prefix(sequence.length);
  }
  return text;
}

}  // namespace elvarin::backends
