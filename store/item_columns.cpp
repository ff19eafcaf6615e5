#include "store/item_columns.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "store/sql_text.hpp"
#include "store/store.hpp"

namespace elvarin::store {

namespace {

template <class T>
constexpr bool is_id = std::is_same_v<T, model::ItemId> || std::is_same_v<T, model::DomainId> ||
                       std::is_same_v<T, model::PersonId>;

// A declaration agrees with its field: NOT NULL exactly when the field is no optional, INTEGER for
// numbers and flags, TEXT for the rest. A column that disagreed would read NULL into a plain field or
// hand a number to a text parser.
constexpr bool declaration_fits(const ItemColumn& column) {
  return std::visit(
      [&]<class Pointer>(Pointer) {
        using Field = FieldValue<member_type<Pointer>>;
        const bool integer = is_one_of<typename Field::type, bool, std::int64_t>;
        return column.declaration.starts_with(integer ? "INTEGER" : "TEXT") &&
               column.declaration.contains("NOT NULL") != Field::optional;
      },
      column.field);
}
static_assert(std::ranges::all_of(kItemColumns, declaration_fits), "an item column's declaration does not fit its field");

std::span<const std::string_view> texts_of(model::ItemKind) { return model::kItemKindTexts; }
std::span<const std::string_view> texts_of(model::State) { return model::kStateTexts; }
std::span<const std::string_view> texts_of(model::Stage) { return model::kStageTexts; }
std::span<const std::string_view> texts_of(model::Slot) { return model::kSlotTexts; }

template <class T>
columns::Ty type_of() {
  using enum columns::Ty::Kind;
  if constexpr (std::is_enum_v<T>) {
    return columns::Ty::one_of(texts_of(T{}));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Text;
  } else if constexpr (std::is_same_v<T, bool>) {
    return Bool;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return Int;
  } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
    return OptInt;
  } else if constexpr (std::is_same_v<T, std::optional<model::Day>>) {
    return OptDay;
  } else if constexpr (std::is_same_v<T, std::optional<model::TimeOfDay>>) {
    return OptTime;
  } else {
    static_assert(std::is_same_v<T, std::optional<std::string>> || is_id<typename T::value_type>);
    return OptText;
  }
}

// The SQL literal of a value; only required fields get here, so no optional does.
template <class T>
std::string sql_literal(const T& value) {
  if constexpr (std::is_enum_v<T>) {
    return join({"'", model::to_text(value), "'"});
  } else if constexpr (std::is_same_v<T, std::string>) {
    return join({"'", value, "'"});
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "1" : "0";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return std::to_string(value);
  } else {
    return "NULL";
  }
}

template <class T>
std::optional<sync::Value> value_of(const T& field) {
  if constexpr (std::is_enum_v<T>) {
    return std::string(model::to_text(field));
  } else if constexpr (is_one_of<T, std::string, bool, std::int64_t>) {
    return field;
  } else {
    return field.text();  // identifiers, days and times
  }
}
template <class T>
std::optional<sync::Value> value_of(const std::optional<T>& field) {
  if (!field) return std::nullopt;
  return value_of(*field);
}

// SQLite fills every other column by itself: an optional one with NULL, the rest with their DEFAULT.
bool needs_seed_value(const ItemColumn& column) {
  return column.declaration.contains("NOT NULL") && !column.declaration.contains("DEFAULT");
}

}  // namespace

std::span<const std::string_view> enum_texts(const ItemField& field) {
  return std::visit(
      []<class Pointer>(Pointer) -> std::span<const std::string_view> {
        using T = member_type<Pointer>;
        if constexpr (std::is_enum_v<T>) return texts_of(T{});
        return {};
      },
      field);
}

columns::Ty item_column_type(const ItemField& field) {
  return std::visit([]<class Pointer>(Pointer) { return type_of<member_type<Pointer>>(); }, field);
}

std::string item_table_sql() {
  std::string sql = "CREATE TABLE item (id TEXT PRIMARY KEY";
  for (const ItemColumn& column : kItemColumns) {
    sql += join({", ", column.name, " ", column.declaration});
    const auto texts = enum_texts(column.field);
    if (texts.empty()) continue;
    sql += join({" CHECK (", column.name, " IN ("});
    sql += column_list(texts, [](std::string_view text) { return join({"'", text, "'"}); });
    sql += "))";
  }
  return sql + ");";
}

std::string item_seed_sql() {
  std::string names = "id";
  std::string values = "?1";
  for (const ItemColumn& column : kItemColumns) {
    if (!needs_seed_value(column)) continue;
    names += join({", ", column.name});
    values += ", " + std::visit([]<class Pointer>(Pointer) { return sql_literal(member_type<Pointer>{}); }, column.field);
  }
  return join({"INSERT OR IGNORE INTO item (", names, ") VALUES (", values, ")"});
}

sync::Fields creation_fields(const model::Item& item) {
  sync::Fields fields;
  for (const ItemColumn& column : kItemColumns) {
    auto value = std::visit([&](auto member) { return value_of(item.*member); }, column.field);
    if (value) fields.insert_or_assign(std::string(column.name), std::move(*value));
  }
  return fields;
}

}  // namespace elvarin::store
