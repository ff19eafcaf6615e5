#include "json/json_text.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "model/text.hpp"

namespace elvarin::json {
namespace {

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

template <typename Document>
std::expected<Document, std::string> read_document(std::string_view text) {
  if (auto refused = refusal_before_parsing(text)) return std::unexpected(std::move(*refused));
  try {
    return Document::parse(text.begin(), text.end());
  } catch (const typename Document::exception& error) {
    // parse_error for the syntax, out_of_range for a number too large for a double
    return std::unexpected(without_exception_tag(error.what()));
  }
}

template <typename Document>
std::string pretty(const Document& value, int width, char indent) {
  return value.dump(width, indent, false, Document::error_handler_t::replace);
}

// Copies the string literal that opens at `at`, closing quote included (to the end when it is not
// closed), and returns where it ends.
std::size_t copy_string(std::string_view text, std::size_t at, std::string& kept) {
  std::size_t end = at + 1;
  while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
  end = std::min(end + 1, text.size());
  kept.append(text.substr(at, end - at));
  return end;
}

std::string without_comments(std::string_view text, bool& found) {
  std::string kept;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '"') {
      at = copy_string(text, at, kept);
    } else if (text.substr(at, 2) == "//") {
      found = true;
      at = std::min(text.find('\n', at), text.size());
    } else if (text.substr(at, 2) == "/*") {
      found = true;
      const std::size_t end = text.find("*/", at + 2);
      at = end == std::string_view::npos ? text.size() : end + 2;
      kept += ' ';
    } else {
      kept += text[at++];
    }
  }
  return kept;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string without_trailing_commas(std::string_view text, bool& found) {
  std::string kept;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '"') {
      at = copy_string(text, at, kept);
      continue;
    }
    if (text[at] == ',' && !kept.empty() && kept.back() != '{' && kept.back() != '[' && kept.back() != ',') {
      std::size_t next = at + 1;
      while (next < text.size() && is_blank(text[next])) ++next;
      if (next < text.size() && (text[next] == '}' || text[next] == ']')) {
        found = true;
        ++at;
        continue;
      }
    }
    kept += text[at++];
  }
  return kept;
}

}  // namespace

std::string without_relaxations(std::string_view text, Relaxations& found) {
  const std::string uncommented = without_comments(text, found.comments);
  return without_trailing_commas(uncommented, found.trailing_commas);
}

std::expected<Json, std::string> read_json(std::string_view text) { return read_document<Json>(text); }

std::expected<OrderedJson, std::string> read_ordered_json(std::string_view text) {
  return read_document<OrderedJson>(text);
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

std::string write_pretty(const Json& value, int width, char indent) { return pretty(value, width, indent); }

std::string write_pretty(const OrderedJson& value, int width, char indent) { return pretty(value, width, indent); }

}  // namespace elvarin::json
