// The few Unicode operations the tools need on UTF-8 text: counting and cutting by code point,
// trimming Unicode white space, and lower-casing. Malformed bytes never crash these functions: they
// count as one character each and are copied unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace elvarin::mcp {

// The number of Unicode scalar values in the text.
std::size_t count_code_points(std::string_view utf8);

// The first `count` code points of the text (all of it when it is shorter).
std::string_view first_code_points(std::string_view utf8, std::size_t count);

// The text without Unicode White_Space (U+0009-000D, 0020, 0085, 00A0, 1680, 2000-200A, 2028, 2029,
// 202F, 205F, 3000) at either end.
std::string_view trim_white_space(std::string_view utf8);

// Lower case by the Unicode mapping for ASCII, Latin-1, Latin Extended-A, -B and Additional, Greek,
// Cyrillic, Armenian, fullwidth Latin and the letter-like symbols (Kelvin, Ohm, Angstrom), with the one
// multi-character mapping of U+0130; other code points are left unchanged. No locale is consulted.
std::string to_lower(std::string_view utf8);

}  // namespace elvarin::mcp
