// Answers of read queries, kept while the projection does not change: every tool call first catches
// up, and a catch-up that finds nothing new then lets the previous answers stand, so a repeated call
// runs no statement. Internal to the store module.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/item.hpp"
#include "store/store.hpp"

namespace elvarin::store {

enum class Question {
  Cursor,
  ViewCount,
  ViewItems,
  OpenPlans,
  AllPlans,
  PlanChildren,
  PlanProgress,
  Search,
  Labels,
  Domains
};

class Answers {
 public:
  using Answer = std::variant<std::uint64_t, PlanProgress, std::vector<model::Item>, std::vector<LabelRow>,
                              std::vector<DomainRow>>;

  // The answer to (question, arguments) as kept, if no row of `db` changed since it was taken; else
  // compute()'s, kept when it succeeds. Errors are never kept.
  template <class Value, class Compute>
  std::expected<Value, StoreError> remember(sqlite3* db, Question question, std::string arguments, Compute&& compute) {
    forget_if_changed(db);
    auto key = std::make_pair(question, std::move(arguments));
    if (auto found = answers_.find(key); found != answers_.end()) return std::get<Value>(found->second);
    std::expected<Value, StoreError> computed = compute();
    if (computed) keep(std::move(key), *computed);
    return computed;
  }

  // For changes that no row count shows, such as a table dropped by a test through the raw handle.
  void forget();

  // Moves on every time the kept answers are forgotten: equal epochs mean that no row changed between.
  std::uint64_t epoch(sqlite3* db) {
    forget_if_changed(db);
    return epoch_;
  }

 private:
  void forget_if_changed(sqlite3* db);
  void keep(std::pair<Question, std::string> key, Answer answer);

  std::int64_t changes_ = -1;  // sqlite3_total_changes64 when the kept answers were taken
  std::map<std::pair<Question, std::string>, Answer> answers_;
  std::size_t kept_rows_ = 0;  // items, labels and areas held, to bound the memory answers take
  std::uint64_t epoch_ = 0;
};

}  // namespace elvarin::store
