// What search_items reads of every item that a search can find, kept in memory so that a text not
// asked before is looked for in one pass over compact bytes instead of running LIKE over every row
// through SQLite. Built from the table on the first search, then kept current row by row from
// SQLite's update hook. Internal to the store module.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/statement.hpp"

#include "store/store.hpp"

namespace elvarin::store {

// The escape character of every pattern the search gives LIKE.
inline constexpr char kLikeEscape = '\\';

// The LIKE pattern (escape kLikeEscape) matching the texts that contain `text` literally: the escape
// character and both wildcards escaped, between two '%'.
std::string like_pattern_containing(std::string_view text);

class SearchCopy {
 public:
  // Takes note that the `item` row `rowid` was inserted, changed or deleted. Every change of a row
  // of `item` must come here (SQLite's update hook does, for every statement the store runs on that
  // table: none deletes rows through REPLACE or by emptying the whole table, which the hook misses),
  // or forget() must follow it.
  void row_changed(sqlite3_int64 rowid);
  // Drops the copy, to be built again from the table at the next search: after changes that the
  // update hook does not see (an emptied table, a database replaced or changed from outside).
  void forget();

  // The rowids of the first `limit` items that the search statement would return for the literal
  // text `query` (title or note containing it, ASCII case ignored, as LIKE compares; neither
  // sections, trashed items nor templates; open ones first, then most recently changed, then by id),
  // or nothing when the copy cannot order them as the statement does (a row whose `id` is no text
  // or whose `updated_at` is no integer): the caller then runs the statement. `query` holds no NUL.
  // Fails with Sqlite when the table cannot be read.
  std::expected<std::optional<std::vector<sqlite3_int64>>, StoreError> matching(sqlite3* db, std::string_view query,
                                                                                std::uint64_t limit);

 private:
  struct Entry {
    sqlite3_int64 rowid;
    std::string id;
    std::int64_t updated_at;
    bool pending;
    bool valid_utf8;       // else compared through sqlite3_strlike, character by character as LIKE does
    std::size_t offset;    // of "title\0note" in texts_, each up to its first NUL, ASCII letters small
    std::size_t length;
  };

  std::size_t most_changes_row_by_row() const;
  std::expected<void, StoreError> build(sqlite3* db);
  std::expected<void, StoreError> refresh(sqlite3* db);
  // Reads the row's columns from `row` (from the column `first` on, as kSearchColumns lists them)
  // into the copy, or drops its entry when the search cannot find the row.
  void take_row(sqlite3_stmt* row, int first, sqlite3_int64 rowid);
  void remove(sqlite3_int64 rowid);
  void compact_texts();
  bool matches(const Entry& entry, std::string_view folded_query, const std::string& pattern,
               bool query_valid_utf8) const;

  bool built_ = false;
  std::vector<Entry> entries_;
  std::unordered_map<sqlite3_int64, std::size_t> index_of_;  // rowid -> position in entries_
  std::unordered_set<sqlite3_int64> unordered_;  // findable rows the copy cannot order (see matching)
  std::string texts_;
  std::size_t dead_bytes_ = 0;  // of texts_, left by entries changed or removed
  std::vector<sqlite3_int64> changed_;  // since the copy was last brought up to date
  Statement row_statement_;             // one_row_sql(), prepared on first use
};

}  // namespace elvarin::store
