/*
 * Checks and repairs UTF-8, quotes text for messages, and counts, cuts, trims and lower-cases by
 * code point. Checking and repair step through the bytes with next_sequence, while trimming and
 * lower-casing use decode_at, which also yields the code point. Both report at least one byte
 * taken, even for bad input, and the loops rely on that to reach the end. The functions share only
 * constant tables, and the cutting and trimming ones return views into the caller's bytes, which
 * must outlive the result.
 */
#include "model/text.hpp"

#include <algorithm>
#include <array>

namespace elvarin::model {
namespace {

// U+FFFD encoded in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Sequence {
  std::size_t length;  // bytes taken: the whole sequence, or the ill-formed subpart one U+FFFD stands for
  bool valid;
};

// The sequence at the start of a non-empty `bytes`, by the table of well-formed UTF-8 byte sequences.
Sequence next_sequence(std::string_view bytes) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // tests below.
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {1, true};
  std::size_t continuations = 0;
  // These limits apply to the second byte. Some leads narrow them, and the loop widens them again
  // for later bytes.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    // A stray continuation byte or a byte that can start no sequence is taken alone.
    return {1, false};
  }
  for (std::size_t i = 1; i <= continuations; ++i) {
    // The text ends too early. For E2 82 at the end, i is 2 here, so both bytes count as one
    // ill-formed part.
    if (i >= bytes.size()) return {i, false};
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // The offending byte is not counted, since it may start the next sequence: C3 41 gives length
    // 1, and the 41 is then read as "A".
    if (byte < low || byte > high) return {i, false};
    low = 0x80;
    high = 0xBF;
  }
  return {continuations + 1, true};
}

}  // namespace

// Returns the byte offset at which the first ill-formed sequence starts, not the offset of the
// byte that broke it. Empty input is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Sequence sequence = next_sequence(bytes.substr(at));
    if (!sequence.valid) return at;
    at += sequence.length;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) { return !first_invalid_utf8(bytes); }

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string text;
  // A starting size only: a lone bad byte grows to the three bytes of U+FFFD.
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const Sequence sequence = next_sequence(bytes);
    if (sequence.valid) {
      text.append(bytes.substr(0, sequence.length));
    } else {
      text.append(kReplacement);
    }
    bytes.remove_prefix(sequence.length);
  }
  return text;
}

// Escapes quotes, backslashes and ASCII control bytes. Bytes from 0x80 up pass through unchanged,
// so UTF-8 sequences stay whole.
std::string quoted_literal(std::string_view text) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // The test uses the unsigned byte, because a negative char would count as below 0x20.
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u{";
          if (byte >= 0x10) out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0x0F]);
          out.push_back('}');
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

// Only a control byte brings on the quoted form. A name with just quotes or backslashes comes back
// unchanged, but once quoted, those are escaped too.
std::string printable_name(std::string_view name) {
  const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  return plain ? std::string(name) : quoted_literal(name);
}

namespace {

// Continuation bytes have the bit pattern 10xxxxxx.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

struct Decoded {
  // Holds the raw lead byte when valid is false, so test valid before using it.
  char32_t code_point;
  std::size_t length;
  bool valid;
};

// One code point at `pos`; a malformed or truncated sequence decodes as its first byte alone, invalid.
Decoded decode_at(std::string_view text, std::size_t pos) {
  // Checks the lead pattern and the continuation bytes, not the narrower second-byte ranges of
  // next_sequence. The position must lie inside the text.
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t code_point = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code_point = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code_point = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code_point = lead & 0x07;
  } else {
    return {lead, 1, false};
  }
  if (pos + length > text.size()) return {lead, 1, false};
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(byte)) return {lead, 1, false};
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
    // 0x20AC.
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  return {code_point, length, true};
}

// The inverse of decode_at, choosing the shortest form that holds the value: 0x0307 needs two
// bytes and becomes CC 87.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// The code points with Unicode's White_Space property. The zero width space U+200B is not among
// them.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A block of upper-case letters whose lower case lies `delta` further on. An alternating block pairs
// each capital with the next code point, so only the code points of the first one's parity map.
struct CaseRange {
  char32_t first;
  char32_t last;
  char32_t delta;
  bool alternating;
};

// The ranges do not overlap, and simple_lower stops at the first one that contains the code point.
// An exception therefore has to lie in a gap between ranges to be found in kCasePairs, as 0x0178
// does.
constexpr std::array kCaseRanges{
    CaseRange{0x0041, 0x005A, 32, false},  CaseRange{0x00C0, 0x00D6, 32, false}, CaseRange{0x00D8, 0x00DE, 32, false},
    CaseRange{0x0100, 0x012F, 1, true},    CaseRange{0x0132, 0x0137, 1, true},   CaseRange{0x0139, 0x0148, 1, true},
    CaseRange{0x014A, 0x0177, 1, true},    CaseRange{0x0179, 0x017E, 1, true},   CaseRange{0x0182, 0x0185, 1, true},
    CaseRange{0x01A0, 0x01A5, 1, true},    CaseRange{0x01CD, 0x01DC, 1, true},   CaseRange{0x01DE, 0x01EF, 1, true},
    CaseRange{0x01F8, 0x021F, 1, true},    CaseRange{0x0222, 0x0233, 1, true},   CaseRange{0x0246, 0x024F, 1, true},
    CaseRange{0x0388, 0x038A, 37, false},  CaseRange{0x038E, 0x038F, 63, false}, CaseRange{0x0391, 0x03A1, 32, false},
    CaseRange{0x03A3, 0x03AB, 32, false},  CaseRange{0x03D8, 0x03EF, 1, true},   CaseRange{0x0400, 0x040F, 80, false},
    CaseRange{0x0410, 0x042F, 32, false},  CaseRange{0x0460, 0x0481, 1, true},   CaseRange{0x048A, 0x04BF, 1, true},
    CaseRange{0x04C1, 0x04CE, 1, true},    CaseRange{0x04D0, 0x052F, 1, true},   CaseRange{0x0531, 0x0556, 48, false},
    CaseRange{0x1E00, 0x1E95, 1, true},    CaseRange{0x1EA0, 0x1EFF, 1, true},   CaseRange{0x2160, 0x216F, 16, false},
    CaseRange{0x24B6, 0x24CF, 26, false},  CaseRange{0xFF21, 0xFF3A, 32, false},
};

// Two capitals may share one lower case, as 0x01C4 and 0x01C5 do, but each upper value must appear
// once.
struct CasePair {
  char32_t upper;
  char32_t lower;
};

// Capitals outside the regular blocks, sorted by code point.
constexpr std::array kCasePairs{
    CasePair{0x0178, 0x00FF}, CasePair{0x0181, 0x0253}, CasePair{0x0186, 0x0254}, CasePair{0x0187, 0x0188},
    CasePair{0x0189, 0x0256}, CasePair{0x018A, 0x0257}, CasePair{0x018B, 0x018C}, CasePair{0x018E, 0x01DD},
    CasePair{0x018F, 0x0259}, CasePair{0x0190, 0x025B}, CasePair{0x0191, 0x0192}, CasePair{0x0193, 0x0260},
    CasePair{0x0194, 0x0263}, CasePair{0x0196, 0x0269}, CasePair{0x0197, 0x0268}, CasePair{0x0198, 0x0199},
    CasePair{0x019C, 0x026F}, CasePair{0x019D, 0x0272}, CasePair{0x019F, 0x0275}, CasePair{0x01A6, 0x0280},
    CasePair{0x01A7, 0x01A8}, CasePair{0x01A9, 0x0283}, CasePair{0x01AC, 0x01AD}, CasePair{0x01AE, 0x0288},
    CasePair{0x01AF, 0x01B0}, CasePair{0x01B1, 0x028A}, CasePair{0x01B2, 0x028B}, CasePair{0x01B3, 0x01B4},
    CasePair{0x01B5, 0x01B6}, CasePair{0x01B7, 0x0292}, CasePair{0x01B8, 0x01B9}, CasePair{0x01BC, 0x01BD},
    CasePair{0x01C4, 0x01C6}, CasePair{0x01C5, 0x01C6}, CasePair{0x01C7, 0x01C9}, CasePair{0x01C8, 0x01C9},
    CasePair{0x01CA, 0x01CC}, CasePair{0x01CB, 0x01CC}, CasePair{0x01F1, 0x01F3}, CasePair{0x01F2, 0x01F3},
    CasePair{0x01F4, 0x01F5}, CasePair{0x01F6, 0x0195}, CasePair{0x01F7, 0x01BF}, CasePair{0x0220, 0x019E},
    CasePair{0x023A, 0x2C65}, CasePair{0x023B, 0x023C}, CasePair{0x023D, 0x019A}, CasePair{0x023E, 0x2C66},
    CasePair{0x0241, 0x0242}, CasePair{0x0243, 0x0180}, CasePair{0x0244, 0x0289}, CasePair{0x0245, 0x028C},
    CasePair{0x0370, 0x0371}, CasePair{0x0372, 0x0373}, CasePair{0x0376, 0x0377}, CasePair{0x037F, 0x03F3},
    CasePair{0x0386, 0x03AC}, CasePair{0x038C, 0x03CC}, CasePair{0x03CF, 0x03D7}, CasePair{0x03F4, 0x03B8},
    CasePair{0x03F7, 0x03F8}, CasePair{0x03F9, 0x03F2}, CasePair{0x03FA, 0x03FB}, CasePair{0x03FD, 0x037B},
    CasePair{0x03FE, 0x037C}, CasePair{0x03FF, 0x037D}, CasePair{0x04C0, 0x04CF}, CasePair{0x1E9E, 0x00DF},
    CasePair{0x2126, 0x03C9}, CasePair{0x212A, 0x006B}, CasePair{0x212B, 0x00E5},
};

constexpr char32_t kCapitalIWithDot = 0x0130;  // lower-cases to "i" and a combining dot above
constexpr char32_t kCombiningDotAbove = 0x0307;

char32_t simple_lower(char32_t c) {
  for (const auto& range : kCaseRanges) {
    if (c < range.first || c > range.last) continue;
    // In the block from 0x0139, 0x013B is 2 away and maps to 0x013C, while 0x013A is 1 away and is
    // already lower case.
    if (range.alternating && (c - range.first) % 2 != 0) return c;
    return c + range.delta;
  }
  // The binary search depends on the order of kCasePairs. It finds the first capital not below c,
  // so equality still has to be tested.
  const auto pair = std::ranges::lower_bound(kCasePairs, c, {}, &CasePair::upper);
  if (pair != kCasePairs.end() && pair->upper == c) return pair->lower;
  return c;
}

}  // namespace

// Counts the bytes that are not continuation bytes, one for each well-formed sequence. Stray
// continuation bytes add nothing.
std::size_t count_code_points(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::ranges::count_if(utf8, [](char byte) { return !is_continuation(static_cast<unsigned char>(byte)); }));
}

std::string_view first_code_points(std::string_view utf8, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t pos = 0; pos < utf8.size(); ++pos) {
    if (is_continuation(static_cast<unsigned char>(utf8[pos]))) continue;
    // The cut falls where the next code point starts, so the continuation bytes of the last one
    // kept stay with it. For C3 A9 31 and a count of 1, it falls at byte 2.
    if (seen == count) return utf8.substr(0, pos);
    ++seen;
  }
  return utf8;
}

// One forward pass notes where the first kept character starts and where the last one ends: " a b
// " gives 1 and 4, so the inner space survives. Invalid bytes count as kept characters.
std::string_view trim_white_space(std::string_view utf8) {
  std::size_t begin = utf8.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const Decoded decoded = decode_at(utf8, pos);
    if (!decoded.valid || !is_white_space(decoded.code_point)) {
      begin = std::min(begin, pos);
      end = pos + decoded.length;
    }
    pos += decoded.length;
  }
  // With nothing but white space, begin is still the size and end still 0, which gives an empty
  // view.
  return begin < end ? utf8.substr(begin, end - begin) : std::string_view{};
}

// Maps one code point at a time, without regard to its neighbours or to language. The byte length
// can change: 0x212A shrinks from three bytes to the single "k", and 0x023A grows from two to
// three.
std::string to_lower(std::string_view utf8) {
  std::string lowered;
  lowered.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const Decoded decoded = decode_at(utf8, pos);
    if (!decoded.valid) {
      // Invalid bytes are copied as they are, so this does not repair the text.
      lowered += utf8[pos];
    } else if (decoded.code_point == kCapitalIWithDot) {
      // Handled here because simple_lower can return only one code point and this capital becomes
      // two.
      lowered += 'i';
      append_utf8(lowered, kCombiningDotAbove);
    } else {
      append_utf8(lowered, simple_lower(decoded.code_point));
    }
    pos += decoded.length;
  }
  return lowered;
}

}  // namespace elvarin::model
