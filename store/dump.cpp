#include <array>
#include <string>
#include <string_view>

#include "store/connection.hpp"
#include "store/schema.hpp"
#include "store/sql_text.hpp"
#include "store/store.hpp"

namespace elvarin::store {

namespace {

// Every table, each ordered by its primary key so that equal projections give equal text. Built
// once; the statement cache relies on these texts never moving.
const std::array<std::string, kTables.size()>& dump_queries() {
  static const std::array<std::string, kTables.size()> queries = [] {
    std::array<std::string, kTables.size()> all;
    for (std::size_t i = 0; i < kTables.size(); ++i) {
      all[i] = join({"SELECT ", kTables[i].listed, " FROM ", kTables[i].name, " ORDER BY ", kTables[i].key});
    }
    return all;
  }();
  return queries;
}

// NULL, a decimal integer, or the text as an SQL literal (quotes doubled), so that rows read unambiguously.
void append_value(std::string& out, const SqlValue& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    out += std::to_string(*number);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    out += '\'';
    for (char c : *text) {
      if (c == '\'') out += '\'';
      out += c;
    }
    out += '\'';
  } else {
    out += "NULL";
  }
}

std::expected<void, StoreError> dump_table(Store::Connection& connection, const Table& table, std::string_view sql,
                                           std::string& out) {
  auto query = connection.query(sql);
  if (!query) return std::unexpected(query.error());
  out += join({"FROM ", table.name, " ORDER BY ", table.key, "\n"});
  for (;;) {
    auto row = query->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    for (int column = 0; column < query->column_count(); ++column) {
      auto value = query->value(column);
      if (!value) return std::unexpected(value.error());
      if (column > 0) out += '|';
      out += query->column_name(column);
      out += '=';
      append_value(out, *value);
    }
    out += '\n';
  }
}

}  // namespace

std::expected<std::string, StoreError> Store::dump() const {
  std::string out;
  for (std::size_t i = 0; i < kTables.size(); ++i) {
    if (auto dumped = dump_table(*connection_, kTables[i], dump_queries()[i], out); !dumped) {
      return std::unexpected(dumped.error());
    }
  }
  return out;
}

}  // namespace elvarin::store
