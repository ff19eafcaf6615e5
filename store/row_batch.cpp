#include "store/row_batch.hpp"

#include <algorithm>
#include <cassert>
#include <optional>
#include <utility>
#include <variant>

namespace elvarin::store {

namespace {

// Beyond a few dozen rows a statement saves nothing more, and its text and bindings only grow.
constexpr std::size_t kMostRowsPerStatement = 64;

// OR FAIL spares SQLite a statement journal, the copy of every page that a statement writing several
// rows touches, kept so that a failing row could undo its statement alone.
std::string insert_sql(const std::string& table_and_columns, std::size_t width, std::size_t rows) {
  std::string row = "(?";
  for (std::size_t i = 1; i < width; ++i) row += ", ?";
  row += ')';
  std::string sql = "INSERT OR FAIL INTO " + table_and_columns + " VALUES " + row;
  for (std::size_t i = 1; i < rows; ++i) sql += ", " + row;
  return sql;
}

}  // namespace

RowBatch::RowBatch(sqlite3* db, std::string table_and_columns, int width)
    : db_(db), table_and_columns_(std::move(table_and_columns)), width_(static_cast<std::size_t>(width)) {
  const auto variables = static_cast<std::size_t>(std::max(sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1), 1));
  rows_per_statement_ = std::clamp<std::size_t>(variables / width_, 1, kMostRowsPerStatement);
  values_.reserve(rows_per_statement_ * width_);
}

RowBatch& RowBatch::text(std::string_view text) {
  values_.push_back({Bound::Kind::Text, static_cast<std::int64_t>(texts_.size()), text.size()});
  texts_ += text;
  return *this;
}

RowBatch& RowBatch::blob(std::string_view bytes) {
  values_.push_back({Bound::Kind::Blob, static_cast<std::int64_t>(texts_.size()), bytes.size()});
  texts_ += bytes;
  return *this;
}

RowBatch& RowBatch::integer(std::int64_t number) {
  values_.push_back({Bound::Kind::Integer, number, 0});
  return *this;
}

RowBatch& RowBatch::value(const SqlValue& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return integer(*number);
  if (const auto* text_value = std::get_if<std::string>(&value)) return text(*text_value);
  values_.push_back({Bound::Kind::Null, 0, 0});
  return *this;
}

std::expected<void, StoreError> RowBatch::end_row() {
  assert(values_.size() % width_ == 0 && "a row holds exactly `width` values");
  if (values_.size() < rows_per_statement_ * width_) return {};
  return insert(rows_per_statement_);
}

std::expected<void, StoreError> RowBatch::flush() {
  if (values_.empty()) return {};
  return insert(values_.size() / width_);
}

std::expected<sqlite3_stmt*, StoreError> RowBatch::statement_for(std::size_t rows) {
  const bool full = rows == rows_per_statement_;
  if (full && full_) return full_.get();
  Statement& slot = full ? full_ : rest_;
  auto statement = prepare(db_, insert_sql(table_and_columns_, width_, rows));
  if (!statement) return std::unexpected(statement.error());
  slot = std::move(*statement);
  return slot.get();
}

std::expected<void, StoreError> RowBatch::insert(std::size_t rows) {
  auto statement = statement_for(rows);
  if (!statement) return std::unexpected(statement.error());
  int status = SQLITE_OK;
  for (std::size_t i = 0; i < values_.size() && status == SQLITE_OK; ++i) {
    const Bound& bound = values_[i];
    const int index = static_cast<int>(i + 1);
    switch (bound.kind) {
      case Bound::Kind::Null: status = sqlite3_bind_null(*statement, index); break;
      case Bound::Kind::Integer: status = sqlite3_bind_int64(*statement, index, bound.number); break;
      case Bound::Kind::Text:
        // texts_ does not change until the statement has run.
        status = sqlite3_bind_text64(*statement, index, texts_.data() + bound.number, bound.length, SQLITE_STATIC,
                                     SQLITE_UTF8);
        break;
      case Bound::Kind::Blob:
        status = sqlite3_bind_blob64(*statement, index, texts_.data() + bound.number, bound.length, SQLITE_STATIC);
        break;
    }
  }
  std::optional<StoreError> error;
  if (status != SQLITE_OK) {
    error = StoreError{StoreError::Kind::Sqlite, sqlite3_errstr(status)};
  } else if (sqlite3_step(*statement) != SQLITE_DONE) {
    error = sqlite_error(db_);  // taken before the reset
  }
  sqlite3_reset(*statement);
  values_.clear();
  texts_.clear();
  if (error) return std::unexpected(std::move(*error));
  return {};
}

}  // namespace elvarin::store
