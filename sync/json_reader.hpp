// Reading the library's JSON documents with simdjson's on-demand parser, error codes only. On-demand
// parsing passes over what it is not asked for without checking it; these helpers check every value
// they pass over, so a document is accepted only if it is valid JSON as a whole.
#pragma once

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "sync/value.hpp"

namespace elvarin::sync::json {

namespace od = simdjson::ondemand;

// What is wrong and where. `path` is like "hlc.counter" or "ops[3].seq", empty for the document itself;
// `message` is simdjson's description of the fault, or ours for a value it accepts and we do not.
struct ReadError {
  std::string path;
  std::string message;
  // "{path}: {message}", or the message alone.
  std::string text() const;
};

template <typename T>
using Read = std::expected<T, ReadError>;

std::unexpected<ReadError> fail(simdjson::error_code code);
std::unexpected<ReadError> fail(std::string message);
// Places an error found in the member `key`, or the element `index`, of the enclosing value.
ReadError inside(std::string_view key, ReadError error);
ReadError inside(std::size_t index, ReadError error);

// simdjson's "no such field", placed at `key`.
ReadError missing(std::string_view key);

// The keys a record must carry; check() reports the first one (in the given order) not marked.
template <std::size_t N>
class RequiredKeys {
 public:
  explicit constexpr RequiredKeys(std::array<std::string_view, N> names) : names_(names) {}

  void mark(std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
      if (names_[i] == key) seen_[i] = true;
    }
  }

  Read<void> check() const {
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen_[i]) return std::unexpected(missing(names_[i]));
    }
    return {};
  }

 private:
  std::array<std::string_view, N> names_;
  std::array<bool, N> seen_{};
};

// An integer from 0 to `max`; fractions, exponents and negative numbers are type errors.
Read<std::uint64_t> read_unsigned(od::value value, std::uint64_t max = std::numeric_limits<std::uint64_t>::max());
// The unescaped text; the view lives as long as the parsed document.
Read<std::string_view> read_text(od::value value);
Read<bool> read_bool(od::value value);
// A field value as operations carry it: integers in the signed 64-bit range, strings, booleans and null
// decoded; every other value kept as its text without white space (see sync/value.hpp).
Read<Value> read_value(od::value value);
// Checks a value the caller has no use for, so that malformed JSON is never accepted by being skipped.
Read<void> skip_value(od::value value);

// Reading a member into a record's field, for visitors of for_each_member.
Read<void> assign_text(od::value value, std::string& out);

template <typename Integer>
Read<void> assign_unsigned(od::value value, Integer& out) {
  auto number = read_unsigned(value, std::numeric_limits<Integer>::max());
  if (!number) return std::unexpected(std::move(number.error()));
  out = static_cast<Integer>(*number);
  return {};
}

template <typename T>
Read<void> assign(Read<T> read, T& out) {
  if (!read) return std::unexpected(std::move(read.error()));
  out = std::move(*read);
  return {};
}

// Calls visit(key, value) -> Read<void> for each member, in document order (a repeated key is visited
// each time). An error is placed inside its member.
template <typename Visit>
Read<void> for_each_member(od::value value, Visit&& visit) {
  od::object object;
  if (auto code = value.get_object().get(object)) return fail(code);
  for (auto member : object) {
    od::field field;
    if (auto code = std::move(member).get(field)) return fail(code);
    std::string_view key;
    if (auto code = field.unescaped_key().get(key)) return fail(code);
    if (auto visited = visit(key, field.value()); !visited) {
      return std::unexpected(inside(key, std::move(visited.error())));
    }
  }
  return {};
}

// Calls visit(value) -> Read<void> for each element in order. An error is placed inside its element.
template <typename Visit>
Read<void> for_each_element(od::value value, Visit&& visit) {
  od::array array;
  if (auto code = value.get_array().get(array)) return fail(code);
  std::size_t index = 0;
  for (auto element : array) {
    od::value item;
    if (auto code = std::move(element).get(item)) return fail(code);
    if (auto visited = visit(item); !visited) return std::unexpected(inside(index, std::move(visited.error())));
    ++index;
  }
  return {};
}

// Parses `json` as one document, reads its root with read_root(od::value) -> Read<T>, and refuses
// anything but white space after the root value.
template <typename ReadRoot>
auto read_document(od::parser& parser, simdjson::padded_string_view json, ReadRoot&& read_root)
    -> decltype(read_root(std::declval<od::value>())) {
  od::document document;
  if (auto code = parser.iterate(json).get(document)) return fail(code);
  od::value root;
  if (auto code = document.get_value().get(root)) return fail(code);
  auto result = read_root(root);
  if (!result) return result;
  // The iterator stands past the last token exactly when nothing follows the root value.
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) return fail(simdjson::TRAILING_CONTENT);
  return result;
}

}  // namespace elvarin::sync::json
