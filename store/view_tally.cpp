#include "store/view_tally.hpp"

#include <array>
#include <optional>
#include <variant>

#include "store/columns.hpp"
#include "store/connection.hpp"
#include "store/row_batch.hpp"
#include "store/sql_text.hpp"

namespace elvarin::store {

namespace {

// Each item falls in at most one class, which decides every open view it shows in:
//   1 inbox, 2 someday, 3 planned for a day (not a task), 4 a task planned for a day, 5 a task
//   without a day that anytime shows.
// today = 3 and 4 up to the day, upcoming = 3 and 4 after it, anytime = 5 and 4 up to the day. The
// terms are those of the views' conditions (store/query.cpp), which the tally must count alike.
std::string class_of(std::string_view row, std::string_view plan_active) {
  const auto r = [row](std::string_view column) { return join({row, ".", column}); };
  return join({"CASE WHEN ", r("kind"), " != 'section' AND ", r("binned"), " = 0 AND ", r("state"), " = 'pending' AND ",
               r("cycle"), " IS NULL THEN CASE",
               " WHEN ", r("stage"), " = 'captured' AND ", r("plan_id"), " IS NULL AND ", r("domain_id"),
               " IS NULL AND ", r("section_id"), " IS NULL THEN 1",
               " WHEN ", r("stage"), " = 'reserved' AND ", r("planned_on"), " IS NULL AND ", r("plan_id"),
               " IS NULL THEN 2",
               " WHEN NOT (", r("plan_id"), " IS NULL OR ", plan_active, ") THEN NULL",
               " WHEN ", r("planned_on"), " IS NOT NULL THEN CASE WHEN ", r("kind"), " = 'task' THEN 4 ELSE 3 END",
               " WHEN ", r("kind"), " = 'task' AND ", r("stage"), " IN ('captured', 'ready') THEN 5",
               " END END"});
}

std::string day_of(std::string_view row) { return join({"COALESCE(", row, ".planned_on, '')"}); }

// Whether the item `row` names as its project lets its items show: there is one, open and ready.
std::string is_active(std::string_view row) {
  return join({"(", row, ".state = 'pending' AND ", row, ".binned = 0 AND ", row, ".stage = 'ready')"});
}
std::string plan_active(std::string_view row) {
  return join({"EXISTS (SELECT 1 FROM item p WHERE p.id = ", row, ".plan_id AND p.state = 'pending' AND p.binned = 0 ",
               "AND p.stage = 'ready')"});
}
// In a trigger after the row changed or went, an item that is its own project was that project.
std::string plan_active_before() {
  return join({"CASE WHEN OLD.plan_id = OLD.id THEN ", is_active("OLD"), " ELSE ", plan_active("OLD"), " END"});
}

// Adds `sign` for every (class, day) the SELECT over `from` gives.
std::string add_to_tally(std::string_view classified, std::string_view from, std::string_view sign) {
  return join({"INSERT INTO view_tally (class, day, items) SELECT class, day, ", sign,
               " * COUNT(*) FROM (SELECT ", classified, from, ") WHERE class IS NOT NULL GROUP BY class, day ",
               "ON CONFLICT (class, day) DO UPDATE SET items = items + excluded.items;"});
}

std::string one_row(std::string_view row, std::string_view plan, std::string_view sign) {
  return add_to_tally(join({class_of(row, plan), " AS class, ", day_of(row), " AS day"}), "", sign);
}

// The items of the project `plan` (itself left out: its own row is counted by the other triggers)
// move from the class they had under an inactive project to the one under an active one, or back.
std::string children(std::string_view plan, bool becomes_active) {
  const std::string from = join({" FROM item c WHERE c.plan_id = ", plan, ".id AND c.id != ", plan, ".id"});
  const std::string as_inactive = join({class_of("c", "0"), " AS class, ", day_of("c"), " AS day"});
  const std::string as_active = join({class_of("c", "1"), " AS class, ", day_of("c"), " AS day"});
  return join({add_to_tally(as_inactive, from, becomes_active ? "-1" : "1"),
               add_to_tally(as_active, from, becomes_active ? "1" : "-1")});
}

// The columns that the classes read.
constexpr std::string_view kClassColumns = "kind, binned, state, cycle, stage, plan_id, domain_id, section_id, planned_on";

std::string schema_text() {
  return join({
      "CREATE TABLE view_tally (class INTEGER NOT NULL, day NOT NULL, items INTEGER NOT NULL, "
      "PRIMARY KEY (class, day)) WITHOUT ROWID;",
      "CREATE TRIGGER view_tally_on_insert AFTER INSERT ON item BEGIN ", one_row("NEW", plan_active("NEW"), "1"),
      " END;",
      "CREATE TRIGGER view_tally_on_update AFTER UPDATE OF ", kClassColumns, " ON item BEGIN ",
      one_row("OLD", plan_active_before(), "-1"), one_row("NEW", plan_active("NEW"), "1"), " END;",
      "CREATE TRIGGER view_tally_on_delete AFTER DELETE ON item BEGIN ", one_row("OLD", plan_active_before(), "-1"),
      " END;",
      "CREATE TRIGGER view_tally_plan_on_insert AFTER INSERT ON item WHEN ", is_active("NEW"), " BEGIN ",
      children("NEW", true), " END;",
      "CREATE TRIGGER view_tally_plan_activated AFTER UPDATE OF state, binned, stage ON item WHEN NOT ",
      is_active("OLD"), " AND ", is_active("NEW"), " BEGIN ", children("NEW", true), " END;",
      "CREATE TRIGGER view_tally_plan_deactivated AFTER UPDATE OF state, binned, stage ON item WHEN ", is_active("OLD"),
      " AND NOT ", is_active("NEW"), " BEGIN ", children("NEW", false), " END;",
      "CREATE TRIGGER view_tally_plan_on_delete AFTER DELETE ON item WHEN ", is_active("OLD"), " BEGIN ",
      children("OLD", false), " END;",
  });
}

// The item columns a class reads, by their place among the entity's writable columns.
struct ClassColumns {
  std::size_t kind, binned, state, cycle, stage, plan_id, domain_id, section_id, planned_on;
};

const ClassColumns& class_columns() {
  static const ClassColumns found = [] {
    const columns::Entity& item = *columns::entity("item");
    const auto at = [&](std::string_view name) {
      return static_cast<std::size_t>(item.column(name) - item.columns.data());
    };
    return ClassColumns{at("kind"),    at("binned"),    at("state"),      at("cycle"),     at("stage"),
                        at("plan_id"), at("domain_id"), at("section_id"), at("planned_on")};
  }();
  return found;
}

// SQL's comparisons of a column with a constant: NULL is neither equal nor unequal.
bool is_text(const SqlValue* value, std::string_view text) {
  const auto* held = std::get_if<std::string>(value);
  return held != nullptr && *held == text;
}
bool is_not_text(const SqlValue* value, std::string_view text) {
  return !std::holds_alternative<std::nullptr_t>(*value) && !is_text(value, text);
}
bool is_zero(const SqlValue* value) {
  const auto* held = std::get_if<std::int64_t>(value);
  return held != nullptr && *held == 0;
}
bool is_null(const SqlValue* value) { return std::holds_alternative<std::nullptr_t>(*value); }

// class_of, for values in memory.
std::optional<std::int64_t> class_of_row(std::span<const SqlValue* const> row, bool plan_active) {
  const ClassColumns& c = class_columns();
  if (!(is_not_text(row[c.kind], "section") && is_zero(row[c.binned]) && is_text(row[c.state], "pending") &&
        is_null(row[c.cycle]))) {
    return std::nullopt;
  }
  if (is_text(row[c.stage], "captured") && is_null(row[c.plan_id]) && is_null(row[c.domain_id]) &&
      is_null(row[c.section_id])) {
    return 1;
  }
  if (is_text(row[c.stage], "reserved") && is_null(row[c.planned_on]) && is_null(row[c.plan_id])) return 2;
  if (!(is_null(row[c.plan_id]) || plan_active)) return std::nullopt;
  if (!is_null(row[c.planned_on])) return is_text(row[c.kind], "task") ? 4 : 3;
  if (is_text(row[c.kind], "task") && (is_text(row[c.stage], "captured") || is_text(row[c.stage], "ready"))) return 5;
  return std::nullopt;
}

bool is_active_row(std::span<const SqlValue* const> plan) {
  const ClassColumns& c = class_columns();
  return !plan.empty() && is_text(plan[c.state], "pending") && is_zero(plan[c.binned]) && is_text(plan[c.stage], "ready");
}

constexpr std::string_view kEmptyTally = "DELETE FROM view_tally";
constexpr std::string_view kTallyTable = "view_tally (class, day, items)";
constexpr int kTallyWidth = 3;

constexpr std::string_view kSum = "SELECT COALESCE(SUM(items), 0) FROM view_tally WHERE ";

// In the order of View; the statement cache relies on these texts never moving.
const std::array<std::string, 5>& count_texts() {
  static const std::array<std::string, 5> texts{
      join({kSum, "class = 1"}),
      join({kSum, "class IN (3, 4) AND day <= :today"}),
      join({kSum, "class IN (3, 4) AND day > :today"}),
      join({kSum, "class = 5 OR (class = 4 AND day <= :today)"}),
      join({kSum, "class = 2"}),
  };
  return texts;
}

}  // namespace

const std::string& view_tally_schema() {
  static const std::string text = schema_text();
  return text;
}

BulkTally::BulkTally() { (void)class_columns(); }

void BulkTally::count(std::span<const SqlValue* const> row, std::span<const SqlValue* const> plan) {
  const auto item_class = class_of_row(row, is_active_row(plan));
  if (!item_class) return;
  const auto* day = std::get_if<std::string>(row[class_columns().planned_on]);
  ++counts_[{*item_class, day == nullptr ? std::string() : *day}];
}

const std::string* BulkTally::plan_of(std::span<const SqlValue* const> row) {
  return std::get_if<std::string>(row[class_columns().plan_id]);
}

std::expected<void, StoreError> BulkTally::write(sqlite3* db) const {
  // Rows left at zero by items that came and went stay after them.
  if (auto emptied = exec(db, kEmptyTally); !emptied) return emptied;
  RowBatch rows(db, std::string(kTallyTable), kTallyWidth);
  for (const auto& [key, items] : counts_) {
    if (auto added = rows.integer(key.first).text(key.second).integer(items).end_row(); !added) return added;
  }
  return rows.flush();
}

std::string_view tallied_count_sql(View view) {
  const auto index = static_cast<std::size_t>(view);
  if (index >= count_texts().size()) return {};
  return count_texts()[index];
}

}  // namespace elvarin::store
