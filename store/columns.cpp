#include "store/columns.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "model/day.hpp"
#include "store/item_columns.hpp"
#include "store/sql_text.hpp"

namespace elvarin::store::columns {

namespace {

using enum Ty::Kind;

constexpr std::size_t kHashLength = 64;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

struct ColumnSpec {
  std::string_view name;
  Ty ty;
};

Entity make_entity(std::string_view name, std::string_view id_column, std::string_view seed_sql,
                   const std::vector<ColumnSpec>& specs) {
  Entity entity{name, name, id_column, {}, seed_sql, join({"DELETE FROM ", name, " WHERE ", id_column, " = ?1"})};
  entity.columns.reserve(specs.size());
  for (const ColumnSpec& spec : specs) {
    entity.columns.push_back(Column{spec.name, spec.ty,
                                    join({"UPDATE ", name, " SET ", spec.name, " = ?1 WHERE ", id_column, " = ?2"}),
                                    join({"SELECT ", spec.name, " FROM ", name, " WHERE ", id_column, " = ?1"})});
  }
  return entity;
}

std::vector<ColumnSpec> item_specs() {
  std::vector<ColumnSpec> specs;
  specs.reserve(kItemColumns.size());
  for (const ItemColumn& column : kItemColumns) specs.push_back({column.name, item_column_type(column.field)});
  return specs;
}

// Built once; the statement cache relies on these SQL texts never moving.
const std::vector<Entity>& entity_table() {
  static const std::vector<Entity> table = [] {
    std::vector<Entity> all;
    static const std::string item_seed = item_seed_sql();
    all.push_back(make_entity("item", "id", item_seed, item_specs()));
    all.push_back(
        make_entity("step", "id", "INSERT OR IGNORE INTO step (id, item_id, title) VALUES (?1, '', '')",
                    {{"item_id", Text}, {"title", Text}, {"done", Bool}, {"rank", Text}, {"closed_at", OptInt}}));
    all.push_back(make_entity(
        "label", "id", "INSERT OR IGNORE INTO label (id, title) VALUES (?1, '')",
        {{"title", Text}, {"shortcut", OptText}, {"parent_id", OptText}, {"rank", Text}, {"last_used_at", OptInt}}));
    all.push_back(make_entity("domain", "id", "INSERT OR IGNORE INTO domain (id, title) VALUES (?1, '')",
                              {{"title", Text}, {"visible", Bool}, {"rank", Text}}));
    all.push_back(make_entity("person", "id", "INSERT OR IGNORE INTO person (id, display_name) VALUES (?1, '')",
                              {{"display_name", Text}, {"emails", Text}, {"contacts_ref", OptText}}));
    all.push_back(
        make_entity("setting", "key", "INSERT OR IGNORE INTO setting (key, value) VALUES (?1, '')", {{"value", Text}}));
    all.push_back(make_entity("attachment", "id",
                              "INSERT OR IGNORE INTO attachment (id, item_id, name, hash) VALUES (?1, '', '', '')",
                              {{"item_id", Text},
                               {"name", Text},
                               {"mime", OptText},
                               {"size", Size},
                               {"hash", Hash},
                               {"rank", Text},
                               {"added_at", Int}}));
    return all;
  }();
  return table;
}

constexpr std::array<Link, 2> kLinks{{
    {"item_label", "item_id", "label_id", "INSERT OR IGNORE INTO item_label (item_id, label_id) VALUES (?1, ?2)",
     "DELETE FROM item_label WHERE item_id = ?1 AND label_id = ?2"},
    {"domain_label", "domain_id", "label_id",
     "INSERT OR IGNORE INTO domain_label (domain_id, label_id) VALUES (?1, ?2)",
     "DELETE FROM domain_label WHERE domain_id = ?1 AND label_id = ?2"},
}};

std::optional<SqlValue> text_of(const sync::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return SqlValue(*text);
  return std::nullopt;
}

std::optional<SqlValue> integer_of(const sync::Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return SqlValue(*number);
  return std::nullopt;
}

template <class Parsed>
std::optional<SqlValue> canonical_of(const sync::Value& value) {
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) return std::nullopt;
  auto parsed = Parsed::parse(*text);
  if (!parsed) return std::nullopt;
  return SqlValue(parsed->text());
}

}  // namespace

std::optional<SqlValue> Ty::convert(const sync::Value& value) const {
  const bool is_null = std::holds_alternative<std::nullptr_t>(value);
  switch (kind_) {
    case Text: return text_of(value);
    case OptText: return is_null ? SqlValue(nullptr) : text_of(value);
    case Int: return integer_of(value);
    case OptInt: return is_null ? SqlValue(nullptr) : integer_of(value);
    case Bool:
      if (const auto* flag = std::get_if<bool>(&value)) return SqlValue(std::int64_t{*flag ? 1 : 0});
      return std::nullopt;
    case Enum: {
      const auto* text = std::get_if<std::string>(&value);
      if (text == nullptr || std::ranges::find(choices_, *text) == choices_.end()) return std::nullopt;
      return SqlValue(*text);
    }
    case OptDay: return is_null ? SqlValue(nullptr) : canonical_of<model::Day>(value);
    case OptTime: return is_null ? SqlValue(nullptr) : canonical_of<model::TimeOfDay>(value);
    case Size: {
      const auto* number = std::get_if<std::int64_t>(&value);
      if (number == nullptr || *number < 0) return std::nullopt;
      return SqlValue(*number);
    }
    case Hash: {
      const auto* text = std::get_if<std::string>(&value);
      if (text == nullptr || text->size() != kHashLength || !std::ranges::all_of(*text, is_lower_hex)) {
        return std::nullopt;
      }
      return SqlValue(*text);
    }
  }
  return std::nullopt;
}

const Column* Entity::column(std::string_view field) const {
  const auto found = std::ranges::find(columns, field, &Column::name);
  return found == columns.end() ? nullptr : &*found;
}

const Entity* entity(std::string_view name) {
  const auto& all = entity_table();
  const auto found = std::ranges::find(all, name, &Entity::name);
  return found == all.end() ? nullptr : &*found;
}

const Link* link(std::string_view name) {
  const auto found = std::ranges::find(kLinks, name, &Link::name);
  return found == kLinks.end() ? nullptr : &*found;
}

std::span<const Entity> entities() { return entity_table(); }
std::span<const Link> links() { return kLinks; }

}  // namespace elvarin::store::columns
