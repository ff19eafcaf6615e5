// The item table's columns after its key `id`, in table order, each with the record field it holds: the
// one list that the table's creation, the fields operations may set and the reading of a row into
// model::Item follow, so that a new item field is one line here beside its member in model::Item.
// Internal to the store module.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "model/day.hpp"
#include "model/id.hpp"
#include "model/item.hpp"
#include "store/columns.hpp"

namespace elvarin::store {

// The record field a column holds; its C++ type decides what the column accepts and how it is read.
using ItemField =
    std::variant<std::string model::Item::*, std::optional<std::string> model::Item::*, bool model::Item::*,
                 std::int64_t model::Item::*, std::optional<std::int64_t> model::Item::*,
                 model::ItemKind model::Item::*, model::State model::Item::*, model::Stage model::Item::*,
                 model::Slot model::Item::*, std::optional<model::ItemId> model::Item::*,
                 std::optional<model::DomainId> model::Item::*, std::optional<model::PersonId> model::Item::*,
                 std::optional<model::Day> model::Item::*, std::optional<model::TimeOfDay> model::Item::*>;

// The type of the record field that a member pointer of ItemField points to.
template <class Pointer>
struct Member;
template <class T>
struct Member<T model::Item::*> {
  using type = T;
};
template <class Pointer>
using member_type = typename Member<Pointer>::type;

// A field's value type, without the optional that lets it be absent (NULL in its column).
template <class T>
struct FieldValue {
  using type = T;
  static constexpr bool optional = false;
};
template <class T>
struct FieldValue<std::optional<T>> {
  using type = T;
  static constexpr bool optional = true;
};

template <class T, class... Choices>
inline constexpr bool is_one_of = (std::is_same_v<T, Choices> || ...);

struct ItemColumn {
  std::string_view name;
  ItemField field;
  std::string_view declaration;  // the SQL after the name; an enumeration's CHECK of its texts follows it
};

inline constexpr auto kItemColumns = std::to_array<ItemColumn>({
    {"kind", &model::Item::kind, "TEXT NOT NULL"},
    {"title", &model::Item::title, "TEXT NOT NULL"},
    {"note", &model::Item::note, "TEXT NOT NULL DEFAULT ''"},
    {"state", &model::Item::state, "TEXT NOT NULL DEFAULT 'pending'"},
    {"binned", &model::Item::binned, "INTEGER NOT NULL DEFAULT 0"},
    {"plan_id", &model::Item::plan_id, "TEXT REFERENCES item(id)"},
    {"section_id", &model::Item::section_id, "TEXT REFERENCES item(id)"},
    {"domain_id", &model::Item::domain_id, "TEXT REFERENCES domain(id)"},
    {"stage", &model::Item::stage, "TEXT NOT NULL DEFAULT 'captured'"},
    {"planned_on", &model::Item::planned_on, "TEXT"},
    {"slot", &model::Item::slot, "TEXT NOT NULL DEFAULT 'day'"},
    {"due_on", &model::Item::due_on, "TEXT"},
    {"alert_at", &model::Item::alert_at, "TEXT"},
    {"rank", &model::Item::rank, "TEXT NOT NULL DEFAULT ''"},
    {"focus_rank", &model::Item::focus_rank, "TEXT"},
    {"created_at", &model::Item::created_at, "INTEGER NOT NULL"},
    {"updated_at", &model::Item::updated_at, "INTEGER NOT NULL"},
    {"closed_at", &model::Item::closed_at, "INTEGER"},
    {"assignee_id", &model::Item::assignee_id, "TEXT REFERENCES person(id)"},
    {"cycle", &model::Item::cycle, "TEXT"},
    {"cycle_source_id", &model::Item::cycle_source_id, "TEXT REFERENCES item(id)"},
    {"cycle_paused", &model::Item::cycle_paused, "INTEGER NOT NULL DEFAULT 0"},
});

// The texts an enumeration's column accepts; empty for every other column.
std::span<const std::string_view> enum_texts(const ItemField& field);

// What an operation may write into the column.
columns::Ty item_column_type(const ItemField& field);

// "CREATE TABLE item (id TEXT PRIMARY KEY, kind …);"
std::string item_table_sql();

// The row a Set of an unknown item starts from, for the id ?1: each column that SQLite cannot fill by
// itself (NOT NULL without a DEFAULT) holds the zero value of its field's type.
std::string item_seed_sql();

}  // namespace elvarin::store
