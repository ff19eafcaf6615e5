// Rows of one table inserted many at a time by one multi-row INSERT: SQLite's cost per statement
// (opening cursors, the statement's own journal, halting) is then paid once per batch, not per row.
// Internal to the store module.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "store/connection.hpp"

namespace elvarin::store {

class RowBatch {
 public:
  // Rows for "{table} ({columns})", `width` columns, inserted inside the caller's transaction on `db`,
  // which must outlive the batch. A row that breaks a constraint fails its statement without undoing
  // the rows before it: the caller rolls the whole transaction back.
  RowBatch(sqlite3* db, std::string table_and_columns, int width);

  // The values of the current row, in column order. Texts are copied.
  RowBatch& text(std::string_view text);
  RowBatch& blob(std::string_view bytes);
  RowBatch& integer(std::int64_t number);
  RowBatch& value(const SqlValue& value);

  // Ends the current row, which must hold `width` values (checked in debug builds); inserts the batch
  // once it is full.
  std::expected<void, StoreError> end_row();
  // Inserts the rows not inserted yet. Call it before the transaction ends.
  std::expected<void, StoreError> flush();

 private:
  struct Bound {
    enum class Kind { Null, Integer, Text, Blob } kind;
    std::int64_t number = 0;  // Integer; for Text and Blob, the offset in texts_
    std::size_t length = 0;   // Text and Blob
  };

  std::expected<sqlite3_stmt*, StoreError> statement_for(std::size_t rows);
  std::expected<void, StoreError> insert(std::size_t rows);

  sqlite3* db_;
  std::string table_and_columns_;
  std::size_t width_;
  std::size_t rows_per_statement_;
  std::vector<Bound> values_;
  std::string texts_;  // every text and blob of the pending rows, end to end
  Statement full_;     // for rows_per_statement_ rows
  Statement rest_;     // for the rows left at the end
};

}  // namespace elvarin::store
