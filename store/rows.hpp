// How result rows become records, column by column in select order. A stored text that does not parse
// fails with Corrupt "{label} : {parser message}"; a value of the wrong SQL type fails with Sqlite.
// Internal to the store module.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "model/item.hpp"
#include "store/connection.hpp"
#include "store/store.hpp"

namespace elvarin::store {

// Every item column, its key first and then in table order (store/item_columns.hpp): "id, kind, …".
const std::string& item_columns();
// The same list with every column prefixed by "i.", for queries over the joined view tables.
const std::string& item_columns_aliased();

std::expected<model::Item, StoreError> item_from_row(const Query& row);
std::expected<StepRow, StoreError> step_from_row(const Query& row);
std::expected<AttachmentRow, StoreError> attachment_from_row(const Query& row);
std::expected<LabelRow, StoreError> label_from_row(const Query& row);
std::expected<DomainRow, StoreError> domain_from_row(const Query& row);

// Steps through every row of `query`, mapping each; the first row that fails ends it with its error.
template <class Record>
std::expected<std::vector<Record>, StoreError> collect(Query& query,
                                                       std::expected<Record, StoreError> (*from_row)(const Query&)) {
  std::vector<Record> records;
  for (;;) {
    auto row = query.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return records;
    auto record = from_row(query);
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
  }
}

}  // namespace elvarin::store
