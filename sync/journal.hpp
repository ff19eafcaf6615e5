// Journal operations and their line format: one compact JSON object per line, keys in a fixed order.
// Segments are only ever extended at their end, so a reader can resume at any line boundary.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "model/expected_layout.hpp"
#include "sync/hlc.hpp"
#include "sync/value.hpp"

namespace elvarin::sync {

struct Change {
  enum class Kind { Set, Delete };
  Kind kind = Kind::Set;
  Fields fields;  // empty for Delete

  static Change set(Fields fields) { return {Kind::Set, std::move(fields)}; }
  static Change del() { return {Kind::Delete, {}}; }
  friend bool operator==(const Change&, const Change&) = default;
};

struct Op {
  std::string id;  // this system writes "<device>-<seq>"
  std::string device;
  std::uint64_t seq = 0;
  std::uint32_t schema = 1;  // here rather than last, so that an Op ends without padding
  Hlc hlc;
  std::string entity;
  std::string entity_id;
  Change change;
  friend bool operator==(const Op&, const Op&) = default;
};
static_assert(model::fits_in_expected<Op>, "tail padding: see model/expected_layout.hpp");

// A text that cannot go into a journal line (a string that is not valid UTF-8 would make the line
// unreadable for every other device).
struct EncodeError {
  std::string message;
};

// A complete line of a byte range that is not one readable operation.
struct JournalError {
  std::uint64_t offset = 0;  // of the line's first byte, relative to the start of the range
  std::string source;        // the JSON reader's description
  // "invalid line at byte {offset}: {source}"
  std::string message() const;
};

// The bytes of one journal line, terminated by its line feed. Fails when a text is not valid UTF-8 or
// a raw JSON value holds a line feed; raw JSON is otherwise written as it is.
std::expected<std::string, EncodeError> encode_op(const Op& op);

struct ReadOps {
  std::vector<Op> ops;
  std::vector<JournalError> unreadable;  // complete lines skipped, in file order
  std::uint64_t consumed = 0;            // always just after a line feed, or 0
};

// Reads the complete lines of a range that starts at a line boundary. An incomplete last line is left
// unconsumed; blank lines are skipped and consumed. A complete line that is not one operation (not
// valid JSON or UTF-8, a missing key, a wrong type or range) is consumed and listed in `unreadable`:
// every reader skips the same line, so replicas still converge, and the lines around it still count.
ReadOps read_ops(std::string_view bytes);

}  // namespace elvarin::sync
