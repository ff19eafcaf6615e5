#include <array>
#include <string>
#include <string_view>

#include "store/connection.hpp"
#include "store/store.hpp"

namespace elvarin::store {

namespace {

// Every table, each ordered by its primary key so that equal projections give equal text.
constexpr std::array<std::string_view, 13> kDumpQueries{
    "SELECT * FROM item ORDER BY id",
    "SELECT * FROM step ORDER BY id",
    "SELECT * FROM item_label ORDER BY item_id, label_id",
    "SELECT * FROM label ORDER BY id",
    "SELECT * FROM domain ORDER BY id",
    "SELECT * FROM domain_label ORDER BY domain_id, label_id",
    "SELECT * FROM person ORDER BY id",
    "SELECT * FROM setting ORDER BY key",
    "SELECT * FROM attachment ORDER BY id",
    "SELECT * FROM field_clock ORDER BY entity, entity_id, field",
    "SELECT * FROM tombstone ORDER BY entity, entity_id",
    "SELECT * FROM sync_cursor ORDER BY device, segment",
    "SELECT * FROM local_state ORDER BY key",
};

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

std::expected<void, StoreError> dump_table(Store::Connection& connection, std::string_view sql, std::string& out) {
  auto query = connection.query(sql);
  if (!query) return std::unexpected(query.error());
  out += sql.substr(sql.find("FROM "));
  out += '\n';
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
  for (std::string_view sql : kDumpQueries) {
    if (auto dumped = dump_table(*connection_, sql, out); !dumped) return std::unexpected(dumped.error());
  }
  return out;
}

}  // namespace elvarin::store
