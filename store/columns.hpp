// The entities that operations may change: their tables, key columns, writable columns and the type
// each column accepts. Operations only name entities and fields; the SQL text comes from this table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/connection.hpp"
#include "sync/value.hpp"

namespace elvarin::store::columns {

class Ty {
 public:
  enum class Kind { Text, OptText, Int, OptInt, Bool, Enum, OptDay, OptTime, Size, Hash };

  constexpr Ty(Kind kind) : kind_(kind) {}  // implicit, so that the column table reads {"title", Text}
  static constexpr Ty one_of(std::span<const std::string_view> choices) { return Ty(Kind::Enum, choices); }

  // The SQL value to store for a field's JSON value, or nothing when the value does not fit the column.
  std::optional<SqlValue> convert(const sync::Value& value) const;

  Kind kind() const { return kind_; }

 private:
  constexpr Ty(Kind kind, std::span<const std::string_view> choices) : kind_(kind), choices_(choices) {}
  Kind kind_;
  std::span<const std::string_view> choices_;
};

struct Column {
  std::string_view name;
  Ty ty;
  std::string update_sql;  // UPDATE {table} SET {name} = ?1 WHERE {id_column} = ?2
  std::string select_sql;  // SELECT {name} FROM {table} WHERE {id_column} = ?1
};

struct Entity {
  std::string_view name;  // as operations name it
  std::string_view table;
  std::string_view id_column;  // never among `columns`, so no operation can change a key
  std::vector<Column> columns;
  std::string_view seed_sql;  // creates a row of default values for the id ?1, or leaves it alone
  std::string delete_sql;     // DELETE FROM {table} WHERE {id_column} = ?1

  // The writable column of that exact name, or nullptr.
  const Column* column(std::string_view field) const;
};

// A pair table; its operations carry "{left}:{right}" as entity id and one boolean field "on".
struct Link {
  std::string_view name;
  std::string_view left;   // the column of the id before the colon
  std::string_view right;  // and of the id after it
  std::string_view insert_sql;  // the pair (?1, ?2), ignored when present
  std::string_view delete_sql;
};

inline constexpr std::string_view kLinkField = "on";

// The entity whose name is exactly `name` (letter case counts), or nullptr.
const Entity* entity(std::string_view name);
// The link table of that exact name, or nullptr.
const Link* link(std::string_view name);

// Every entity and every link table, in a fixed order; entity() and link() point into these.
std::span<const Entity> entities();
std::span<const Link> links();

}  // namespace elvarin::store::columns
