#include "store/search_copy.hpp"

#include <algorithm>
#include <tuple>

#include "model/text.hpp"

namespace elvarin::store {

namespace {

// What the search statement reads of a row, and whether its WHERE clause lets the row be found.
constexpr std::string_view kSearchColumns =
    "id, title, note, state = 'pending', updated_at, kind != 'section' AND binned = 0 AND cycle IS NULL FROM item";
enum Column { kId, kTitle, kNote, kPending, kUpdatedAt, kFindable };

// Built once.
const std::string& every_row_sql() {
  static const std::string sql = "SELECT rowid, " + std::string(kSearchColumns);
  return sql;
}
const std::string& one_row_sql() {
  static const std::string sql = "SELECT " + std::string(kSearchColumns) + " WHERE rowid = ?1";
  return sql;
}

// Beyond this many changed rows (or half the copy), reading the whole table is cheaper than row by row.
constexpr std::size_t kMostChangesRowByRow = 4096;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// LIKE reads a text up to its first NUL byte and compares ASCII letters without their case.
void append_folded(std::string& out, std::string_view text) {
  text = text.substr(0, std::min(text.size(), text.find('\0')));
  const std::size_t start = out.size();
  out += text;
  const auto folded = out.begin() + static_cast<std::ptrdiff_t>(start);
  std::transform(folded, out.end(), folded, lower_ascii);
}

std::string_view column_text(sqlite3_stmt* row, int column) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  if (bytes == nullptr) return {};
  return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(row, column))};
}

// The search's order: open items first, then the most recently changed, then by id.
bool comes_before(const auto* a, const auto* b) {
  return std::tie(b->pending, b->updated_at, a->id) < std::tie(a->pending, a->updated_at, b->id);
}

}  // namespace

std::string like_pattern_containing(std::string_view text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == kLikeEscape || c == '%' || c == '_') pattern += kLikeEscape;
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

std::size_t SearchCopy::most_changes_row_by_row() const {
  return std::max(kMostChangesRowByRow, entries_.size() / 2);
}

// Called from SQLite's update hook: it touches nothing but this object's memory.
void SearchCopy::row_changed(sqlite3_int64 rowid) {
  if (!built_) return;
  // Past this many the copy is read again whole anyway: dropped now, it does not grow through a long
  // run of writes that no search follows.
  if (changed_.size() >= most_changes_row_by_row()) return forget();
  changed_.push_back(rowid);
}

void SearchCopy::forget() {
  built_ = false;
  entries_.clear();
  index_of_.clear();
  unordered_.clear();
  texts_.clear();
  dead_bytes_ = 0;
  changed_.clear();
}

std::expected<void, StoreError> SearchCopy::build(sqlite3* db) {
  forget();
  auto rows = prepare(db, every_row_sql());
  if (!rows) return std::unexpected(rows.error());
  int status = SQLITE_ROW;
  while ((status = sqlite3_step(rows->get())) == SQLITE_ROW) {
    take_row(rows->get(), 1, sqlite3_column_int64(rows->get(), 0));
  }
  if (status != SQLITE_DONE) {
    StoreError error = sqlite_error(db);
    forget();
    return std::unexpected(std::move(error));
  }
  built_ = true;
  return {};
}

std::expected<void, StoreError> SearchCopy::refresh(sqlite3* db) {
  if (!built_) return build(db);
  std::ranges::sort(changed_);
  const auto [first_repeat, end] = std::ranges::unique(changed_);
  changed_.erase(first_repeat, end);
  if (!row_statement_) {
    auto statement = prepare(db, one_row_sql(), SQLITE_PREPARE_PERSISTENT);
    if (!statement) return std::unexpected(statement.error());
    row_statement_ = std::move(*statement);
  }
  sqlite3_stmt* row = row_statement_.get();
  for (const sqlite3_int64 rowid : changed_) {
    sqlite3_bind_int64(row, 1, rowid);
    const int status = sqlite3_step(row);
    if (status == SQLITE_ROW) {
      take_row(row, 0, rowid);
    } else if (status == SQLITE_DONE) {
      remove(rowid);
    } else {
      StoreError error = sqlite_error(db);
      sqlite3_reset(row);
      forget();
      return std::unexpected(std::move(error));
    }
    sqlite3_reset(row);
  }
  changed_.clear();
  if (dead_bytes_ > texts_.size() / 2) compact_texts();
  return {};
}

void SearchCopy::take_row(sqlite3_stmt* row, int first, sqlite3_int64 rowid) {
  if (sqlite3_column_int64(row, first + kFindable) == 0) return remove(rowid);
  if (sqlite3_column_type(row, first + kId) != SQLITE_TEXT ||
      sqlite3_column_type(row, first + kUpdatedAt) != SQLITE_INTEGER) {
    remove(rowid);
    unordered_.insert(rowid);
    return;
  }
  unordered_.erase(rowid);
  const std::string_view title = column_text(row, first + kTitle);
  const std::string_view note = column_text(row, first + kNote);
  const std::size_t offset = texts_.size();
  append_folded(texts_, title);
  texts_ += '\0';  // no query holds a NUL, so no match runs from the title into the note
  append_folded(texts_, note);
  Entry entry{rowid,
              std::string(column_text(row, first + kId)),
              sqlite3_column_int64(row, first + kUpdatedAt),
              sqlite3_column_int64(row, first + kPending) != 0,
              model::is_valid_utf8(title) && model::is_valid_utf8(note),
              offset,
              texts_.size() - offset};
  if (const auto found = index_of_.find(rowid); found != index_of_.end()) {
    dead_bytes_ += entries_[found->second].length;
    entries_[found->second] = std::move(entry);
  } else {
    index_of_.emplace(rowid, entries_.size());
    entries_.push_back(std::move(entry));
  }
}

void SearchCopy::remove(sqlite3_int64 rowid) {
  unordered_.erase(rowid);
  const auto found = index_of_.find(rowid);
  if (found == index_of_.end()) return;
  const std::size_t at = found->second;
  dead_bytes_ += entries_[at].length;
  index_of_.erase(found);
  if (at + 1 != entries_.size()) {
    entries_[at] = std::move(entries_.back());
    index_of_[entries_[at].rowid] = at;
  }
  entries_.pop_back();
}

void SearchCopy::compact_texts() {
  std::string texts;
  texts.reserve(texts_.size() - dead_bytes_);
  for (Entry& entry : entries_) {
    const std::size_t offset = texts.size();
    texts.append(texts_, entry.offset, entry.length);
    entry.offset = offset;
  }
  texts_ = std::move(texts);
  dead_bytes_ = 0;
}

bool SearchCopy::matches(const Entry& entry, std::string_view folded_query, const std::string& pattern,
                         bool query_valid_utf8) const {
  const std::string_view texts = std::string_view(texts_).substr(entry.offset, entry.length);
  // In well-formed UTF-8 a character matches only its own bytes, and no match starts inside a
  // character: a search of bytes finds what LIKE finds. Other bytes go through LIKE's own comparison.
  if (entry.valid_utf8 && query_valid_utf8) return texts.find(folded_query) != std::string_view::npos;
  const std::size_t split = texts.find('\0');
  const std::string title(texts.substr(0, split));
  const std::string note(texts.substr(split + 1));
  return sqlite3_strlike(pattern.c_str(), title.c_str(), kLikeEscape) == 0 ||
         sqlite3_strlike(pattern.c_str(), note.c_str(), kLikeEscape) == 0;
}

std::expected<std::optional<std::vector<sqlite3_int64>>, StoreError> SearchCopy::matching(sqlite3* db,
                                                                                         std::string_view query,
                                                                                         std::uint64_t limit) {
  if (auto current = refresh(db); !current) return std::unexpected(current.error());
  if (!unordered_.empty()) return std::nullopt;
  const std::string pattern = like_pattern_containing(query);
  // LIKE refuses a longer pattern with an error, which the statement then reports.
  if (pattern.size() > static_cast<std::size_t>(sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1))) {
    return std::nullopt;
  }
  std::string folded_query;
  append_folded(folded_query, query);
  const bool query_valid_utf8 = model::is_valid_utf8(query);

  std::vector<const Entry*> found;
  for (const Entry& entry : entries_) {
    if (matches(entry, folded_query, pattern, query_valid_utf8)) found.push_back(&entry);
  }
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(limit, found.size()));
  std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(kept), found.end(),
                    [](const Entry* a, const Entry* b) { return comes_before(a, b); });
  std::vector<sqlite3_int64> rowids;
  rowids.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) rowids.push_back(found[i]->rowid);
  return rowids;
}

}  // namespace elvarin::store
