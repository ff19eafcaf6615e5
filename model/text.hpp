// Text helpers every module shares: strict UTF-8 checks for bytes that come from outside the program
// (folder entries, paths, environment variables, the output of child processes), and the quoted form
// in which messages show a text that may hold quotes or invisible characters.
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

}  // namespace elvarin::model
