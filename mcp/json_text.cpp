#include "mcp/json_text.hpp"

#include <charconv>
#include <optional>
#include <set>

#include "model/text.hpp"
#include "sync/json_writer.hpp"

namespace elvarin::mcp {
namespace {

constexpr int kPrettyIndent = 2;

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

void append_text(std::string& out, const std::string& text) {
  if (model::first_invalid_utf8(text)) {
    sync::json::append_string(out, model::replace_invalid_utf8(text));
  } else {
    sync::json::append_string(out, text);
  }
}

// Answers of read tools run to tens of kilobytes of text and are written twice (the tool's value, then
// the response around it), so this writer copies runs of plain bytes whole instead of checking each one.
void append_compact(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_text(out, key);
        out.push_back(':');
        append_compact(out, member);
      }
      out.push_back('}');
      break;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_compact(out, element);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::string:
      append_text(out, value.get_ref<const std::string&>());
      break;
    default:  // null, booleans and numbers, in the library's own number format
      out += value.dump();
  }
}

// Why the text is refused before the parser sees it, or nothing.
std::optional<std::string> refusal_before_parsing(std::string_view text) {
  if (const auto at = model::first_invalid_utf8(text)) {
    return "the text is not valid UTF-8 at byte " + std::to_string(*at + 1);
  }
  if (const auto at = text.find('\0'); at != std::string_view::npos) {
    return "the text holds a NUL byte at byte " + std::to_string(at + 1);
  }
  if (const auto at = first_too_deep(text)) {
    return "nesting deeper than " + std::to_string(kMaxNesting) + " levels at byte " + std::to_string(*at + 1);
  }
  return std::nullopt;
}

}  // namespace

std::expected<Json, std::string> read_json(std::string_view text) {
  if (auto refused = refusal_before_parsing(text)) return std::unexpected(std::move(*refused));
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& error) {
    // parse_error for the syntax, out_of_range for a number too large for a double
    return std::unexpected(without_exception_tag(error.what()));
  }
}

std::expected<Json, std::string> read_json_with_unique_top_keys(std::string_view text) {
  if (auto refused = refusal_before_parsing(text)) return std::unexpected(std::move(*refused));
  std::set<std::string> top_keys;
  std::optional<std::string> repeated;
  const auto track_top_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && !repeated &&
        !top_keys.insert(parsed.get<std::string>()).second) {
      repeated = parsed.get<std::string>();
    }
    return true;
  };
  try {
    Json document = Json::parse(text.begin(), text.end(), track_top_keys);
    if (repeated) return std::unexpected("the key " + model::quoted_literal(*repeated) + " appears twice");
    return document;
  } catch (const Json::exception& error) {
    return std::unexpected(without_exception_tag(error.what()));
  }
}

std::string write_compact(const Json& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

std::string write_pretty(const Json& value) {
  return value.dump(kPrettyIndent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace elvarin::mcp
