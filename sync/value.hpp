// The JSON values that operations carry in their fields. Strings, integers, booleans and null are held
// decoded because the projection converts them; every other JSON value (a number with a fraction or an
// exponent, an integer beyond the signed 64-bit range, an array, an object) is kept as its minified text,
// which every column type refuses and the journal writes back unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace elvarin::sync {

struct RawJson {
  std::string text;
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

using Value = std::variant<std::nullptr_t, bool, std::int64_t, std::string, RawJson>;

// Field name -> value, ordered by name compared byte by byte.
using Fields = std::map<std::string, Value, std::less<>>;

}  // namespace elvarin::sync
