#include "mcp/json_text.hpp"

#include <optional>

namespace elvarin::mcp {
namespace {

constexpr int kCompact = -1;
constexpr int kPrettyIndent = 2;

bool in_range(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// The offset of the first byte of the first ill-formed UTF-8 sequence (overlong forms, surrogates and
// code points past U+10FFFF included), or nothing when the whole text is well-formed.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    std::size_t length = 0;
    // Bounds of the second byte; the ones after it are always 80..BF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (in_range(lead, 0xC2, 0xDF)) {
      length = 2;
    } else if (in_range(lead, 0xE0, 0xEF)) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (in_range(lead, 0xF0, 0xF4)) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return at;
    }
    if (at + length > text.size()) return at;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[at + k]);
      if (k == 1 ? !in_range(byte, low, high) : !in_range(byte, 0x80, 0xBF)) return at;
    }
    at += length;
  }
  return std::nullopt;
}

// The offset of the first bracket that opens a level deeper than kMaxNesting, outside strings.
std::optional<std::size_t> first_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return at;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the rest is the description.
std::string without_exception_tag(std::string_view what) {
  if (what.starts_with('[')) {
    if (const auto end = what.find("] "); end != std::string_view::npos) return std::string(what.substr(end + 2));
  }
  return std::string(what);
}

}  // namespace

std::expected<Json, std::string> read_json(std::string_view text) {
  if (const auto at = first_invalid_utf8(text)) {
    return std::unexpected("the text is not valid UTF-8 at byte " + std::to_string(*at + 1));
  }
  if (const auto at = first_too_deep(text)) {
    return std::unexpected("nesting deeper than " + std::to_string(kMaxNesting) + " levels at byte " +
                           std::to_string(*at + 1));
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& error) {
    // parse_error for the syntax, out_of_range for a number too large for a double
    return std::unexpected(without_exception_tag(error.what()));
  }
}

std::string write_compact(const Json& value) {
  return value.dump(kCompact, ' ', false, Json::error_handler_t::replace);
}

std::string write_pretty(const Json& value) {
  return value.dump(kPrettyIndent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace elvarin::mcp
