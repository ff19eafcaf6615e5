#include <algorithm>
#include <string>
#include <string_view>

#include "store/access_paths.hpp"
#include "store/connection.hpp"
#include "store/rows.hpp"
#include "store/search_copy.hpp"
#include "store/store.hpp"

namespace elvarin::store {

namespace {

constexpr std::string_view kSearchCondition =
    " FROM item WHERE kind != 'section' AND binned = 0 AND cycle IS NULL AND (title LIKE ?1 ESCAPE '\\' OR "
    "note LIKE ?1 ESCAPE '\\') ORDER BY (state = 'pending') DESC, updated_at DESC, id LIMIT ?2";

// The ids whose end is the suffix: "id LIKE '%' || suffix" read through the id-end index, the keys
// from ?1 (the suffix's own) up to ?2 (the first past those starting with it).
constexpr std::string_view kIdsBySuffix =
    "SELECT id FROM item WHERE id_end(id) >= ?1 AND id_end(id) < ?2 ORDER BY id";

constexpr std::string_view kStepsOfItem =
    "SELECT id, item_id, title, done, rank, closed_at FROM step WHERE item_id = ?1 ORDER BY rank, id";
// Rows whose hash has not arrived yet are not attachments anyone can open.
constexpr std::string_view kAttachmentsOfItem =
    "SELECT id, item_id, name, mime, size, hash, rank, added_at FROM attachment WHERE item_id = ?1 AND hash != '' "
    "ORDER BY rank, id";
constexpr std::string_view kLabelsOfItem =
    "SELECT l.id, l.title, l.shortcut, l.parent_id, l.rank, l.last_used_at FROM label l JOIN item_label il ON "
    "il.label_id = l.id WHERE il.item_id = ?1 ORDER BY l.rank, l.id";
constexpr std::string_view kAllLabels =
    "SELECT id, title, shortcut, parent_id, rank, last_used_at FROM label ORDER BY rank, id";
constexpr std::string_view kAllDomains = "SELECT id, title, visible, rank FROM domain ORDER BY rank, id";
// ?2 is empty or a lowered id end of hexadecimal digits and '-', so it holds no LIKE wildcard.
constexpr std::string_view kDomainsNamed =
    "SELECT id, title, visible, rank FROM domain WHERE title = ?1 OR (?2 != '' AND id LIKE '%' || ?2) "
    "ORDER BY rank, id";
constexpr std::string_view kLabelsNamed =
    "SELECT id, title, shortcut, parent_id, rank, last_used_at FROM label WHERE title = ?1 OR (?2 != '' AND id LIKE "
    "'%' || ?2) ORDER BY rank, id";

// Built once; the statement cache relies on the text never moving.
const std::string& search_sql() {
  static const std::string sql = "SELECT " + item_columns() + std::string(kSearchCondition);
  return sql;
}

// Built once; the statement cache relies on the text never moving.
const std::string& item_by_rowid_sql() {
  static const std::string sql = "SELECT " + item_columns() + " FROM item WHERE rowid = ?1";
  return sql;
}

bool is_suffix_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

char lower_hex(char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; }

std::expected<std::string, StoreError> id_text_from_row(const Query& row) {
  auto text = row.text(0);
  if (!text) return std::unexpected(text.error());
  return std::string(*text);
}

template <class Record>
std::expected<std::vector<Record>, StoreError> rows_of_item(
    Store::Connection& connection, std::string_view sql, const model::ItemId& item,
    std::expected<Record, StoreError> (*from_row)(const Query&)) {
  auto query = connection.query(sql);
  if (!query) return std::unexpected(query.error());
  query->bind(1, item.text());
  return collect(*query, from_row);
}

// The id end that `suffix` names, lowered; empty when it holds anything but hexadecimal digits and '-'.
std::string lowered_id_end(std::string_view suffix) {
  if (suffix.empty() || !std::ranges::all_of(suffix, is_suffix_char)) return {};
  std::string lowered(suffix);
  std::ranges::transform(lowered, lowered.begin(), lower_hex);
  return lowered;
}

template <class Record>
std::expected<std::vector<Record>, StoreError> rows_named(Store::Connection& connection, std::string_view sql,
                                                          std::string_view title, std::string_view id_end,
                                                          std::expected<Record, StoreError> (*from_row)(const Query&)) {
  auto query = connection.query(sql);
  if (!query) return std::unexpected(query.error());
  query->bind(1, title).bind(2, lowered_id_end(id_end));
  return collect(*query, from_row);
}

template <class Record>
std::expected<std::vector<Record>, StoreError> all_rows(Store::Connection& connection, std::string_view sql,
                                                        std::expected<Record, StoreError> (*from_row)(const Query&)) {
  auto query = connection.query(sql);
  if (!query) return std::unexpected(query.error());
  return collect(*query, from_row);
}

std::expected<std::vector<model::Item>, StoreError> items_by_statement(Store::Connection& connection,
                                                                       std::string_view query, std::uint64_t limit) {
  auto search = connection.query(search_sql());
  if (!search) return std::unexpected(search.error());
  search->bind(1, like_pattern_containing(query)).bind(2, capped(limit));
  return collect(*search, item_from_row);
}

// Found in the search copy, then read row by row: only the items returned go through SQLite.
std::expected<std::vector<model::Item>, StoreError> items_matching(Store::Connection& connection,
                                                                   std::string_view query, std::uint64_t limit) {
  // LIKE reads a pattern only up to a NUL byte, so it would find whatever precedes the NUL; no item is
  // found for such a text rather than the wrong ones.
  if (query.find('\0') != std::string_view::npos) return std::vector<model::Item>{};
  auto rowids = connection.search.matching(connection.db.get(), query, limit);
  if (!rowids) return std::unexpected(rowids.error());
  if (!*rowids) return items_by_statement(connection, query, limit);
  std::vector<model::Item> items;
  items.reserve((*rowids)->size());
  for (const sqlite3_int64 rowid : **rowids) {
    auto row = connection.query(item_by_rowid_sql());
    if (!row) return std::unexpected(row.error());
    row->bind(1, std::int64_t{rowid});
    auto found = row->step();
    if (!found) return std::unexpected(found.error());
    if (!*found) {  // a change the copy was not told of: it is built again next time
      connection.search.forget();
      return items_by_statement(connection, query, limit);
    }
    auto item = item_from_row(*row);
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace

std::expected<std::vector<model::Item>, StoreError> Store::search_items(std::string_view query,
                                                                        std::uint64_t limit) const {
  return items_matching(*connection_, query, limit);
}

std::expected<std::vector<std::string>, StoreError> Store::find_ids_by_suffix(std::string_view suffix) const {
  const std::string lowered = lowered_id_end(suffix);
  if (lowered.empty()) return std::vector<std::string>{};
  std::string key = id_end_key(lowered);
  auto query = connection_->query(kIdsBySuffix);
  if (!query) return std::unexpected(query.error());
  query->bind_blob(1, key).bind_blob(2, id_end_key_limit(key));
  return collect(*query, id_text_from_row);
}

std::expected<std::vector<StepRow>, StoreError> Store::list_steps(const model::ItemId& item) const {
  return rows_of_item(*connection_, kStepsOfItem, item, step_from_row);
}

std::expected<std::vector<AttachmentRow>, StoreError> Store::list_attachments(const model::ItemId& item) const {
  return rows_of_item(*connection_, kAttachmentsOfItem, item, attachment_from_row);
}

std::expected<std::vector<LabelRow>, StoreError> Store::labels_of_item(const model::ItemId& item) const {
  return rows_of_item(*connection_, kLabelsOfItem, item, label_from_row);
}

std::expected<std::vector<LabelRow>, StoreError> Store::list_labels() const {
  return all_rows(*connection_, kAllLabels, label_from_row);
}

std::expected<std::vector<DomainRow>, StoreError> Store::list_domains() const {
  return all_rows(*connection_, kAllDomains, domain_from_row);
}

std::expected<std::vector<DomainRow>, StoreError> Store::domains_named(std::string_view title,
                                                                      std::string_view id_end) const {
  return rows_named(*connection_, kDomainsNamed, title, id_end, domain_from_row);
}

std::expected<std::vector<LabelRow>, StoreError> Store::labels_named(std::string_view title,
                                                                    std::string_view id_end) const {
  return rows_named(*connection_, kLabelsNamed, title, id_end, label_from_row);
}

}  // namespace elvarin::store
