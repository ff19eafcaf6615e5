// find_items: the items that every given filter admits, their number, and the first of them in the
// order due day, planned day (each with the items without one last), rank, id. The SQL text names
// only the filters given, so that the planner reads the index of the most selective one; every value
// is bound, never spliced into the text.
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "store/connection.hpp"
#include "store/rows.hpp"
#include "store/search_copy.hpp"
#include "store/sql_text.hpp"
#include "store/store.hpp"

namespace elvarin::store {

namespace {

constexpr std::string_view kFindOrder =
    " ORDER BY i.due_on IS NULL, i.due_on, i.planned_on IS NULL, i.planned_on, i.rank, i.id LIMIT :limit";

// The item's area as the views compute it: its own, else its project's. Written as the two ways an
// item can be in the area, so that each reads an index (item_by_domain, then item_by_plan).
constexpr std::string_view kInArea =
    " AND i.rowid IN (SELECT rowid FROM item WHERE domain_id = :area UNION ALL SELECT c.rowid FROM item pp JOIN "
    "item c ON c.plan_id = pp.id WHERE pp.domain_id = :area AND +c.domain_id IS NULL)";
constexpr std::string_view kWithLabel =
    " AND i.id IN (SELECT item_id FROM item_label WHERE label_id = :label)";
// The contains-match of search_items, as LIKE compares (ASCII case ignored).
constexpr std::string_view kContaining =
    " AND (i.title LIKE :text ESCAPE '\\' OR i.note LIKE :text ESCAPE '\\')";
// The same items, as the search copy found them: a JSON array of their rowids.
constexpr std::string_view kAmongRowids = " AND i.rowid IN (SELECT value FROM json_each(:rowids))";

// The text filter as the search copy answers it, in one pass over compact bytes instead of LIKE over
// every row: the rowids of the items it finds, as a JSON array. Nothing when the filter has no text
// or asks for what the copy does not hold (sections, trashed items), or when the copy cannot answer.
std::expected<std::optional<std::string>, StoreError> rowids_found(Store::Connection& connection,
                                                                   const ItemFilter& filter) {
  if (filter.text.empty() || filter.include_trashed || filter.kind == model::ItemKind::Section) return std::nullopt;
  auto rowids = connection.search.matching(connection.db.get(), filter.text, std::numeric_limits<std::uint64_t>::max());
  if (!rowids) return std::unexpected(rowids.error());
  if (!*rowids) return std::nullopt;
  std::string array = "[";
  for (const sqlite3_int64 rowid : **rowids) {
    if (array.size() > 1) array += ',';
    array += std::to_string(rowid);
  }
  array += ']';
  return array;
}

// " WHERE …" for the filters given; repeating templates are never found. Kind, state and the trash
// flag admit most items: their terms carry a unary "+" so that the planner never reads an index for
// them (item_by_state would look like an equality lookup) and reads that of a selective filter.
std::string conditions(const ItemFilter& filter, bool among_rowids) {
  std::string sql = " FROM item i WHERE i.cycle IS NULL";
  sql += filter.kind ? " AND +i.kind = :kind" : " AND +i.kind != 'section'";
  if (filter.state) sql += " AND +i.state = :state";
  if (!filter.include_trashed) sql += " AND +i.binned = 0";
  if (filter.plan) sql += " AND i.plan_id = :plan";
  if (filter.area) sql += kInArea;
  if (filter.label) sql += kWithLabel;
  if (filter.due_after) sql += " AND i.due_on >= :due_after";
  if (filter.due_before) sql += " AND i.due_on <= :due_before";
  if (filter.planned_after) sql += " AND i.planned_on >= :planned_after";
  if (filter.planned_before) sql += " AND i.planned_on <= :planned_before";
  if (filter.has_due) sql += *filter.has_due ? " AND i.due_on IS NOT NULL" : " AND i.due_on IS NULL";
  if (among_rowids) {
    sql += kAmongRowids;
  } else if (!filter.text.empty()) {
    sql += kContaining;
  }
  return sql;
}

template <class Value>
void bind_text(Query& query, const char* name, const std::optional<Value>& value) {
  if (value) query.bind(name, value->text());
}

void bind_filter(Query& query, const ItemFilter& filter, const std::optional<std::string>& rowids) {
  if (filter.kind) query.bind(":kind", model::to_text(*filter.kind));
  if (filter.state) query.bind(":state", model::to_text(*filter.state));
  bind_text(query, ":plan", filter.plan);
  bind_text(query, ":area", filter.area);
  bind_text(query, ":label", filter.label);
  bind_text(query, ":due_after", filter.due_after);
  bind_text(query, ":due_before", filter.due_before);
  bind_text(query, ":planned_after", filter.planned_after);
  bind_text(query, ":planned_before", filter.planned_before);
  if (rowids) {
    query.bind(":rowids", *rowids);
  } else if (!filter.text.empty()) {
    query.bind(":text", like_pattern_containing(filter.text));
  }
}

// The statement is prepared for this call only: the texts vary with the filters, and the kept
// statements are meant for a fixed set of texts.
std::expected<Statement, StoreError> prepared(sqlite3* db, const std::string& sql) {
  auto statement = prepare(db, sql);
  if (!statement) return statement;
  if (!*statement) return std::unexpected(StoreError{StoreError::Kind::Sqlite, "empty statement: " + sql});
  return statement;
}

std::expected<std::uint64_t, StoreError> count_found(sqlite3* db, const ItemFilter& filter,
                                                     const std::optional<std::string>& rowids,
                                                     const std::string& where) {
  auto statement = prepared(db, "SELECT COUNT(*)" + where);
  if (!statement) return std::unexpected(statement.error());
  Query query(db, statement->get());
  bind_filter(query, filter, rowids);
  auto row = query.step();
  if (!row) return std::unexpected(row.error());
  auto count = query.integer(0);
  if (!count) return std::unexpected(count.error());
  return *count < 0 ? 0 : static_cast<std::uint64_t>(*count);
}

std::expected<std::vector<model::Item>, StoreError> first_found(sqlite3* db, const ItemFilter& filter,
                                                                const std::optional<std::string>& rowids,
                                                                const std::string& where, std::uint64_t limit) {
  auto statement = prepared(db, join({"SELECT ", item_columns_aliased(), where, kFindOrder}));
  if (!statement) return std::unexpected(statement.error());
  Query query(db, statement->get());
  bind_filter(query, filter, rowids);
  query.bind(":limit", capped(limit));
  return collect(query, item_from_row);
}

}  // namespace

std::expected<FoundItems, StoreError> Store::find_items(const ItemFilter& filter, std::uint64_t limit) const {
  // LIKE reads a pattern only up to a NUL byte; as search_items does, such a text finds nothing.
  if (filter.text.find('\0') != std::string::npos) return FoundItems{};
  auto rowids = rowids_found(*connection_, filter);
  if (!rowids) return std::unexpected(rowids.error());
  sqlite3* db = connection_->db.get();
  const std::string where = conditions(filter, rowids->has_value());
  auto total = count_found(db, filter, *rowids, where);
  if (!total) return std::unexpected(total.error());
  if (*total == 0) return FoundItems{};
  auto items = first_found(db, filter, *rowids, where, limit);
  if (!items) return std::unexpected(items.error());
  return FoundItems{std::move(*items), *total};
}

}  // namespace elvarin::store
