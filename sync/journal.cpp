/*
 * Turns one operation into the bytes of a journal line, and a range of such bytes back into
 * operations. Encoding checks all texts before the first byte is written, so a refused operation
 * yields an error and no partial line; the append helpers have no way to report a failure and rely
 * on those checks. Reading cuts the range at its line feeds, gives each line that is not blank to
 * the JSON reader by itself, and sorts the outcomes into operations and unreadable lines. One
 * parser serves the whole range.
 */
#include "sync/journal.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "sync/json_reader.hpp"
#include "sync/json_writer.hpp"
#include "sync/op_json.hpp"

namespace elvarin::sync {
namespace {

constexpr std::size_t kLineStartCapacity = 128;

// Every string of a line must be valid UTF-8 for other devices to read it, and raw JSON must stay on
// one line since the line feed separates records.
bool is_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

// Runs for a Delete too, although append_change then writes no fields. The name is checked before
// the value because the later messages quote it.
std::optional<EncodeError> check_fields(const Fields& fields) {
  for (const auto& [name, value] : fields) {
    if (!is_utf8(name)) return EncodeError{"a field name is not valid UTF-8"};
    if (const auto* text = std::get_if<std::string>(&value); text && !is_utf8(*text)) {
      return EncodeError{"field " + name + " is not valid UTF-8"};
    }
    if (const auto* raw = std::get_if<RawJson>(&value)) {
      if (!is_utf8(raw->text)) return EncodeError{"field " + name + " is not valid UTF-8"};
      // Line feeds between tokens are legal JSON, so indented raw text would be a valid value and
      // still split the record in two.
      if (raw->text.find('\n') != std::string::npos)
        return EncodeError{"field " + name + " holds raw JSON with a line feed"};
    }
  }
  return std::nullopt;
}

std::optional<EncodeError> check_op(const Op& op) {
  const std::pair<std::string_view, std::string_view> texts[] = {{"id", op.id},
                                                                 {"device", op.device},
                                                                 {"hlc.device", op.hlc.device},
                                                                 {"entity", op.entity},
                                                                 {"entity_id", op.entity_id}};
  for (const auto& [key, text] : texts) {
    if (!is_utf8(text)) return EncodeError{std::string(key) + " is not valid UTF-8"};
  }
  return check_fields(op.change.fields);
}

void append_value(std::string& out, const Value& value) {
  struct Append {
    std::string& out;
    void operator()(std::nullptr_t) const { out += "null"; }
    void operator()(bool flag) const { out += flag ? "true" : "false"; }
    void operator()(std::int64_t number) const { json::append_integer(out, number); }
    void operator()(const std::string& text) const { json::append_string(out, text); }
    // Already JSON text, so it goes in without quotation marks or escaping.
    void operator()(const RawJson& raw) const { out += raw.text; }
  };
  std::visit(Append{out}, value);
}

void append_hlc(std::string& out, const Hlc& hlc) {
  out += "{\"wall_ms\":";
  json::append_integer(out, hlc.wall_ms);
  out += ",\"counter\":";
  // A 32-bit argument would convert equally well to both append_integer overloads and not compile,
  // so it is widened to the unsigned one.
  json::append_integer(out, std::uint64_t{hlc.counter});
  out += ",\"device\":";
  json::append_string(out, hlc.device);
  out += '}';
}

void append_change(std::string& out, const Change& change) {
  if (change.kind == Change::Kind::Delete) {
    out += "{\"kind\":\"delete\"}";
    return;
  }
  out += "{\"kind\":\"set\",\"fields\":{";
  // The comma goes in front of every member but the first; a Set without fields gives "fields":{}.
  bool first = true;
  for (const auto& [name, value] : change.fields) {
    if (!first) out += ',';
    first = false;
    json::append_string(out, name);
    out += ':';
    append_value(out, value);
  }
  out += "}}";
}

// An empty line counts as blank too, so neither "\n" nor "\r\n" alone yields an operation or an
// error.
bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\r'; });
}

}  // namespace

std::string JournalError::message() const { return "invalid line at byte " + std::to_string(offset) + ": " + source; }

std::expected<std::string, EncodeError> encode_op(const Op& op) {
  if (auto bad = check_op(op)) return std::unexpected(std::move(*bad));
  std::string line;
  line.reserve(kLineStartCapacity);
  line += "{\"id\":";
  json::append_string(line, op.id);
  line += ",\"device\":";
  json::append_string(line, op.device);
  line += ",\"seq\":";
  json::append_integer(line, op.seq);
  line += ",\"hlc\":";
  append_hlc(line, op.hlc);
  line += ",\"entity\":";
  json::append_string(line, op.entity);
  line += ",\"entity_id\":";
  json::append_string(line, op.entity_id);
  line += ",\"change\":";
  append_change(line, op.change);
  line += ",\"schema\":";
  json::append_integer(line, std::uint64_t{op.schema});
  line += "}\n";
  return line;
}

ReadOps read_ops(std::string_view bytes) {
  ReadOps result;
  // Without a match rfind returns npos, and adding 1 wraps it to 0. For "ab\ncd" the result is 3,
  // and "cd" waits for a later call.
  const std::size_t complete = bytes.rfind('\n') + 1;  // 0 when there is no line feed at all
  if (complete == 0) return result;
  result.ops.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.begin() + complete, '\n')));

  // Each line is parsed in place, the lines after it serving as simdjson's read-ahead slack; the last
  // lines, too close to the end of the range for that, are parsed in a padded copy of their own.
  simdjson::ondemand::parser parser;
  std::optional<simdjson::padded_string> tail;
  std::size_t tail_start = 0;
  std::size_t start = 0;
  while (start < complete) {
    // Never null: the byte at complete - 1 is a line feed, and start lies before complete.
    const auto* feed = static_cast<const char*>(std::memchr(bytes.data() + start, '\n', complete - start));
    const auto length = static_cast<std::size_t>(feed - (bytes.data() + start));
    // With a padding of 64, a 100-byte line at offset 0 of a 150-byte range has too little behind
    // it (150 < 164), so everything from there to the last line feed is copied, once. Later lines
    // end closer still to the end of the range, so the copy serves all of them.
    if (!tail && bytes.size() - start < length + simdjson::SIMDJSON_PADDING) {
      tail.emplace(bytes.data() + start, complete - start);
      tail_start = start;
    }
    const char* line_start = tail ? tail->data() + (start - tail_start) : bytes.data() + start;
    const std::size_t readable = tail ? complete - start + simdjson::SIMDJSON_PADDING : bytes.size() - start;
    if (!is_blank({line_start, length})) {
      const simdjson::padded_string_view line(line_start, length, readable);
      auto op = json::read_document(parser, line, json::read_op);
      if (op) {
        result.ops.push_back(std::move(*op));
      } else {
        // start counts from the beginning of the range, even when the line was parsed in the tail
        // copy.
        result.unreadable.push_back(JournalError{start, op.error().text()});
      }
    }
    // Steps over the line feed as well, whether or not the line could be read.
    start += length + 1;
  }
  result.consumed = complete;
  return result;
}

}  // namespace elvarin::sync
