// The one JSON reader of everything the program receives: protocol messages, the access file, harness
// configuration files; and the pretty writer of configuration files. Reading refuses ill-formed UTF-8,
// NUL bytes and nesting deeper than kMaxNesting before the parser sees the text.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace elvarin::json {

using Json = nlohmann::json;
// Keeps members in the order they were read: a harness configuration is rewritten in the user's order.
using OrderedJson = nlohmann::ordered_json;

// Deeper nesting is refused when reading: copying and writing a value recurse once per level, and a
// line of a few hundred kilobytes of brackets would otherwise overflow the stack.
inline constexpr std::size_t kMaxNesting = 512;

// Reads exactly one JSON text; white space around it is allowed, anything else after it is an error.
// The error says what is wrong and where: ill-formed UTF-8, a NUL byte (which the parser would take
// for the end of the text), nesting deeper than kMaxNesting, or the parser's own description
// ("parse error at line 1, column 3: ...").
std::expected<Json, std::string> read_json(std::string_view text);
std::expected<OrderedJson, std::string> read_ordered_json(std::string_view text);

// The same, and an object whose top level repeats a key is an error too: a reader keeping the last of
// two "enabled" would decide on half of what the writer meant.
std::expected<Json, std::string> read_json_with_unique_top_keys(std::string_view text);

// What a configuration file read as JSON with comments held beyond JSON itself.
struct Relaxations {
  bool comments = false;         // `//` to the end of the line, or `/* ... */`
  bool trailing_commas = false;  // a comma just before a closing bracket or brace
};

// The text with comments and trailing commas left out (never inside strings), and what was found:
// JSON that the editors' own readers accept, made readable by read_json. A text without either comes
// back as it is.
std::string without_relaxations(std::string_view text, Relaxations& found);

// One member or element per line, `width` copies of `indent` per level; invalid UTF-8 written as U+FFFD.
std::string write_pretty(const Json& value, int width = 2, char indent = ' ');
std::string write_pretty(const OrderedJson& value, int width = 2, char indent = ' ');

}  // namespace elvarin::json
