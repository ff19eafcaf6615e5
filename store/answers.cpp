#include "store/answers.hpp"

namespace elvarin::store {

namespace {

// Enough for every view, plan and a few searches of a library of years, small beside its projection.
constexpr std::size_t kMostKeptRows = 50'000;

std::size_t rows_in(const Answers::Answer& answer) {
  return std::visit(
      []<class Value>(const Value& value) -> std::size_t {
        if constexpr (requires { value.size(); }) {
          return value.size();
        } else {
          return 1;
        }
      },
      answer);
}

}  // namespace

void Answers::forget() {
  answers_.clear();
  kept_rows_ = 0;
  ++epoch_;
}

// Every write of the store, a rolled back one included, adds to the connection's count of changed rows.
void Answers::forget_if_changed(sqlite3* db) {
  const std::int64_t changes = sqlite3_total_changes64(db);
  if (changes == changes_) return;
  forget();
  changes_ = changes;
}

void Answers::keep(std::pair<Question, std::string> key, Answer answer) {
  const std::size_t rows = rows_in(answer);
  if (rows > kMostKeptRows) return;
  if (kept_rows_ + rows > kMostKeptRows) forget();
  kept_rows_ += rows;
  answers_.emplace(std::move(key), std::move(answer));
}

}  // namespace elvarin::store
