// Strict UTF-8 checks for bytes that come from outside the program: folder entries, paths,
// environment variables and the output of child processes.
#pragma once

#include <string>
#include <string_view>

namespace elvarin::model {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace elvarin::model
