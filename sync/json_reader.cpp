/*
 * Reads JSON values through simdjson's on-demand parser and reports a failure as a path and a
 * message. Scalars are decoded directly, while objects and arrays go through a recursive check
 * that visits each nested value and can collect a compact copy of the text on the way; the same
 * check serves values that are only passed over. An error starts with an empty path at the faulty
 * value, and each enclosing level puts its key or index in front as the error travels outwards.
 * The parser moves forward through the text, so the order in which keys and tokens are taken
 * matters.
 */
#include "sync/json_reader.hpp"

#include <charconv>

namespace elvarin::sync::json {
namespace {

// The checks below recurse once per level, and simdjson only guards its own depth limit with assertions:
// values sit at most a few levels below the root, so half that limit keeps clear of it.
constexpr int kMaxNesting = simdjson::DEFAULT_MAX_DEPTH / 2;

// simdjson's raw token runs up to the next token, white space included.
std::string_view token_of(od::value& value) {
  std::string_view token = value.raw_json_token();
  const auto last = token.find_last_not_of(" \t\n\r");
  // A token of white space alone becomes an empty view, which no later check accepts.
  return token.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The JSON number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view text) {
  // One index walks over the text, and both helpers test it against the size, so a text that ends
  // early is refused without being read past its end.
  std::size_t i = 0;
  const auto at = [&](char c) { return i < text.size() && text[i] == c; };
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i > start;
  };
  if (at('-')) ++i;
  // A leading zero stands alone: for "01" the index stops at 1, short of the size 2, and the final
  // comparison refuses it.
  if (at('0')) {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (at('.')) {
    ++i;
    if (!digits()) return false;
  }
  if (at('e') || at('E')) {
    ++i;
    if (at('+') || at('-')) ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

Read<void> check_literal(std::string_view token, std::string_view expected, simdjson::error_code code) {
  if (token != expected) return fail(code);
  return {};
}

// Declared ahead because check_object and check_array call it for what they contain, and it calls
// them.
Read<void> check_value(od::value value, std::string* minified, int depth);

// The key exactly as written between its quotation marks. Only called on a key that simdjson has
// delimited, so the closing quotation mark is there.
std::string_view raw_key(const od::field& field) {
  // raw() points just after the opening quotation mark. The loop steps over a backslash together
  // with the character it escapes, so for a key written as "a\"b" it passes the inner mark and
  // returns the four characters a\"b.
  const char* start = field.key().raw();
  const char* end = start;
  while (*end != '"') end += *end == '\\' ? 2 : 1;
  return {start, static_cast<std::size_t>(end - start)};
}

// Keys are copied as written, escapes included, and a repeated key is copied each time. On failure
// `minified` keeps the partial text, which read_value discards.
Read<void> check_object(od::value value, std::string* minified, int depth) {
  od::object object;
  if (auto code = value.get_object().get(object)) return fail(code);
  if (minified) *minified += '{';
  bool first = true;
  for (auto member : object) {
    od::field field;
    if (auto code = std::move(member).get(field)) return fail(code);
    const std::string_view raw = raw_key(field);  // must be taken before the key is unescaped
    std::string_view key;
    // Unescaping also checks the key's escapes, so it is done even when no error needs the key.
    if (auto code = field.unescaped_key().get(key)) return fail(code);
    if (minified) {
      if (!first) *minified += ',';
      *minified += '"';
      *minified += raw;
      *minified += "\":";
    }
    first = false;
    if (auto checked = check_value(field.value(), minified, depth + 1); !checked) {
      return std::unexpected(inside(key, std::move(checked.error())));
    }
  }
  if (minified) *minified += '}';
  return {};
}

Read<void> check_array(od::value value, std::string* minified, int depth) {
  if (minified) *minified += '[';
  bool first = true;
  auto checked = for_each_element(value, [&](od::value element) -> Read<void> {
    if (minified && !first) *minified += ',';
    first = false;
    return check_value(element, minified, depth + 1);
  });
  // for_each_element has already put the index into the path, so the error goes on unchanged.
  if (!checked) return checked;
  if (minified) *minified += ']';
  return {};
}

// Checks `value` completely and, when `minified` is given, appends its text without white space
// (strings and numbers exactly as written).
Read<void> check_value(od::value value, std::string* minified, int depth) {
  // Tested before anything recurses: the outermost value has depth 0, and a value at exactly
  // kMaxNesting still passes.
  if (depth > kMaxNesting) return fail(simdjson::DEPTH_ERROR);
  od::json_type type;
  // The type is judged by the first character, so the scalars below must still prove their whole
  // token.
  if (auto code = value.type().get(type)) return fail(code);
  if (type == od::json_type::object) return check_object(value, minified, depth);
  if (type == od::json_type::array) return check_array(value, minified, depth);
  // Taken before read_text moves the parser on, since `minified` needs the token afterwards.
  const std::string_view token = token_of(value);
  Read<void> checked;
  switch (type) {
    case od::json_type::string: {
      // Decoding is the check for bad escapes; the decoded text is dropped and the token kept as
      // written.
      auto text = read_text(value);
      if (!text) checked = std::unexpected(std::move(text.error()));
      break;
    }
    case od::json_type::number:
      if (!is_json_number(token)) checked = fail(simdjson::NUMBER_ERROR);
      break;
    case od::json_type::boolean:
      checked = check_literal(token, token.starts_with('t') ? "true" : "false",
                              token.starts_with('t') ? simdjson::T_ATOM_ERROR : simdjson::F_ATOM_ERROR);
      break;
    default: checked = check_literal(token, "null", simdjson::N_ATOM_ERROR);
  }
  if (checked && minified) *minified += token;
  return checked;
}

Read<Value> read_number(std::string_view token) {
  if (!is_json_number(token)) return fail(simdjson::NUMBER_ERROR);
  std::int64_t integer = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), integer);
  // Both conditions are needed. "1.5" and "1e3" parse without an error but stop at the point or
  // the exponent, and 9223372036854775808 is consumed whole but is out of range; all three are
  // kept as raw text.
  if (error == std::errc{} && end == token.data() + token.size()) return Value{integer};
  return Value{RawJson{std::string(token)}};
}

}  // namespace

std::string ReadError::text() const { return path.empty() ? message : path + ": " + message; }

std::unexpected<ReadError> fail(simdjson::error_code code) { return fail(simdjson::error_message(code)); }

std::unexpected<ReadError> fail(std::string message) { return std::unexpected(ReadError{{}, std::move(message)}); }

// A dot separates keys but not an index: "hlc" before "counter" gives "hlc.counter", "ops" before
// "[3].seq" gives "ops[3].seq".
ReadError inside(std::string_view key, ReadError error) {
  std::string path(key);
  if (!error.path.empty()) {
    if (error.path.front() != '[') path += '.';
    path += error.path;
  }
  error.path = std::move(path);
  return error;
}

ReadError inside(std::size_t index, ReadError error) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string.
  std::string path = "[";
  path += std::to_string(index);
  path += ']';
  if (!error.path.empty() && error.path.front() != '[') path += '.';
  error.path = path + error.path;
  return error;
}

ReadError missing(std::string_view key) { return inside(key, fail(simdjson::NO_SUCH_FIELD).error()); }

Read<std::uint64_t> read_unsigned(od::value value, std::uint64_t max) {
  std::uint64_t number = 0;
  if (auto code = value.get_uint64().get(number)) return fail(code);
  // get_uint64 knows only the 64-bit limit. For a 32-bit field 4294967296 is refused here, so the
  // cast in assign_unsigned cannot lose bits.
  if (number > max) return fail(simdjson::NUMBER_OUT_OF_RANGE);
  return number;
}

Read<std::string_view> read_text(od::value value) {
  std::string_view text;
  if (auto code = value.get_string().get(text)) return fail(code);
  return text;
}

Read<void> assign_text(od::value value, std::string& out) {
  auto text = read_text(value);
  if (!text) return std::unexpected(std::move(text.error()));
  // Copies the text, so `out` does not depend on the parsed document; on failure it keeps its old
  // content.
  out.assign(*text);
  return {};
}

Read<bool> read_bool(od::value value) {
  bool flag = false;
  if (auto code = value.get_bool().get(flag)) return fail(code);
  return flag;
}

Read<Value> read_value(od::value value) {
  od::json_type type;
  if (auto code = value.type().get(type)) return fail(code);
  switch (type) {
    case od::json_type::string: {
      auto text = read_text(value);
      if (!text) return std::unexpected(std::move(text.error()));
      return Value{std::string(*text)};
    }
    case od::json_type::number: return read_number(token_of(value));
    case od::json_type::boolean: {
      auto flag = read_bool(value);
      if (!flag) return std::unexpected(std::move(flag.error()));
      return Value{*flag};
    }
    case od::json_type::null: {
      // A token that merely begins like null has this type too; check_value compares the whole
      // word.
      if (auto checked = check_value(value, nullptr, 0); !checked) return std::unexpected(std::move(checked.error()));
      return Value{nullptr};
    }
    default: {
      // Objects and arrays end up here: { "a" : [1, 2] } is kept as {"a":[1,2]}.
      RawJson raw;
      if (auto checked = check_value(value, &raw.text, 0); !checked) return std::unexpected(std::move(checked.error()));
      return Value{std::move(raw)};
    }
  }
}

Read<void> skip_value(od::value value) { return check_value(value, nullptr, 0); }

}  // namespace elvarin::sync::json
