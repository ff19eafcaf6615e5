// Text helpers every module shares: strict UTF-8 checks for bytes that come from outside the program
// (folder entries, paths, environment variables, the output of child processes), the quoted form in
// which messages show a text that may hold quotes or invisible characters, and the few Unicode
// operations the tools need: counting and cutting by code point, trimming Unicode white space and
// lower-casing. Malformed bytes never crash these Unicode operations: they count as one character each
// and are copied unchanged.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::model {

// The offset of the first byte of the first ill-formed sequence, or nothing when the bytes are
// well-formed UTF-8.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart.
std::string replace_invalid_utf8(std::string_view bytes);

// The text between double quotation marks, with quotation marks, backslashes and control characters
// escaped (\n, \r, \t, \0, else \u{hex}), so that a multi-line or invisible text shows on one line.
std::string quoted_literal(std::string_view text);

// A file name as messages show it: unchanged, or as `quoted_literal` when it holds a control character
// (Finder's "Icon\r" would otherwise move the terminal's cursor and garble the line).
std::string printable_name(std::string_view name);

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

}  // namespace elvarin::model
