// Pieces of SQL text that the store composes once from its constants. Internal to the store module.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace elvarin::store {

// The parts end to end.
inline std::string join(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  return text;
}

// "{prefix}a, {prefix}b, …" for the names of `columns`, each read by `name_of`.
template <class Columns, class NameOf>
std::string column_list(const Columns& columns, NameOf name_of, std::string_view prefix = {}) {
  std::string list;
  for (const auto& column : columns) {
    if (!list.empty()) list += ", ";
    list += prefix;
    list += name_of(column);
  }
  return list;
}

}  // namespace elvarin::store
