// The JSON values that operations carry in their fields. Strings, integers, booleans and null are held
// decoded because the projection converts them; every other JSON value (a number with a fraction or an
// exponent, an integer beyond the signed 64-bit range, an array, an object) is kept as its minified text,
// which every column type refuses and the journal writes back unchanged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace elvarin::sync {

struct RawJson {
  std::string text;
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

using Value = std::variant<std::nullptr_t, bool, std::int64_t, std::string, RawJson>;

// Field name -> value, ordered by name compared byte by byte, each name at most once; used as a map.
// Held as one sorted vector: an operation carries a handful of fields, and journals hold millions of
// operations, so one allocation per operation rather than one per field.
class Fields {
 public:
  using value_type = std::pair<std::string, Value>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  Fields() = default;
  // As for a map, a name given twice keeps its first value.
  Fields(std::initializer_list<value_type> fields) {
    for (const value_type& field : fields) emplace(field.first, field.second);
  }

  iterator begin() { return fields_.begin(); }
  iterator end() { return fields_.end(); }
  const_iterator begin() const { return fields_.begin(); }
  const_iterator end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  void clear() { fields_.clear(); }
  void reserve(std::size_t count) { fields_.reserve(count); }

  iterator find(std::string_view name) { return found_in(fields_, name); }
  const_iterator find(std::string_view name) const { return found_in(fields_, name); }
  bool contains(std::string_view name) const { return find(name) != end(); }
  std::size_t count(std::string_view name) const { return contains(name) ? 1 : 0; }

  // Throws std::out_of_range when there is no such field, as a map does.
  Value& at(std::string_view name) { return value_in(fields_, name); }
  const Value& at(std::string_view name) const { return value_in(fields_, name); }
  // The field's value, null when it is added.
  Value& operator[](std::string_view name) { return emplace(name, nullptr).first->second; }

  // Adds the field, or leaves a field of that name as it is.
  template <class V>
  std::pair<iterator, bool> emplace(std::string_view name, V&& value) {
    auto at = lower_bound_in(fields_, name);
    if (at != end() && at->first == name) return {at, false};
    return {fields_.emplace(at, std::string(name), Value(std::forward<V>(value))), true};
  }
  // Adds the field, or replaces the value of a field of that name.
  template <class V>
  std::pair<iterator, bool> insert_or_assign(std::string name, V&& value) {
    auto at = lower_bound_in(fields_, name);
    if (at != end() && at->first == name) {
      at->second = std::forward<V>(value);
      return {at, false};
    }
    return {fields_.emplace(at, std::move(name), Value(std::forward<V>(value))), true};
  }
  std::size_t erase(std::string_view name) {
    auto found = find(name);
    if (found == end()) return 0;
    fields_.erase(found);
    return 1;
  }
  iterator erase(const_iterator position) { return fields_.erase(position); }

  friend bool operator==(const Fields&, const Fields&) = default;

 private:
  // Fields mostly arrive in order, as journal lines write them: the end is tried first.
  template <class Vector>
  static auto lower_bound_in(Vector& fields, std::string_view name) -> decltype(fields.begin()) {
    if (fields.empty() || fields.back().first < name) return fields.end();
    return std::ranges::lower_bound(fields, name, {},
                                    [](const value_type& field) { return std::string_view(field.first); });
  }
  template <class Vector>
  static auto found_in(Vector& fields, std::string_view name) -> decltype(fields.begin()) {
    auto at = lower_bound_in(fields, name);
    return at != fields.end() && at->first == name ? at : fields.end();
  }
  template <class Vector>
  static auto value_in(Vector& fields, std::string_view name) -> decltype((fields.begin()->second)) {
    auto found = found_in(fields, name);
    if (found == fields.end()) throw std::out_of_range("no field " + std::string(name));
    return found->second;
  }

  std::vector<value_type> fields_;
};

}  // namespace elvarin::sync
