/*
 * Appends JSON strings and integers to a buffer the caller owns, leaving what it already holds in
 * place, so a whole record can be built in one string. Text is copied in runs between the bytes
 * that need an escape, and both integer overloads share one template.
 */
#include "sync/json_writer.hpp"

#include <array>
#include <charconv>

namespace elvarin::sync::json {
namespace {

constexpr unsigned char kFirstPrintable = 0x20;

bool needs_escape(unsigned char byte) { return byte < kFirstPrintable || byte == '"' || byte == '\\'; }

void append_escape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      constexpr std::string_view kHex = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
}

template <typename Integer>
void append_decimal(std::string& out, Integer number) {
  std::array<char, 24> digits;  // enough for any 64-bit integer and its sign
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
  out.append(digits.data(), end);
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte such as 0xC3 would be negative, compare below kFirstPrintable
    // and be escaped.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!needs_escape(byte)) continue;
    out.append(text, run_start, i - run_start);
    append_escape(out, byte);
    run_start = i + 1;
  }
  // When the last byte was escaped, run_start equals the size and this adds nothing.
  out.append(text, run_start);
  out += '"';
}

void append_integer(std::string& out, std::uint64_t number) { append_decimal(out, number); }
void append_integer(std::string& out, std::int64_t number) { append_decimal(out, number); }

}  // namespace elvarin::sync::json
