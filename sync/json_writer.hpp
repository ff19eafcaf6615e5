// Exact-bytes JSON output shared by the journal encoder, the device-record writer and the server's
// compact writer: other devices compare and digest these bytes, and agents receive them, so nothing
// here depends on a general-purpose JSON library's choices.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace elvarin::sync::json {

// Appends `text` as a JSON string. Only the quotation mark, the backslash and control characters below
// 32 are escaped (\b \f \n \r \t, otherwise \u00xx in lower-case hex); every other byte is copied, so
// the caller is responsible for `text` being valid UTF-8.
void append_string(std::string& out, std::string_view text);

void append_integer(std::string& out, std::uint64_t number);
void append_integer(std::string& out, std::int64_t number);

}  // namespace elvarin::sync::json
