#include <array>
#include <limits>
#include <string>
#include <string_view>

#include "store/connection.hpp"
#include "store/rows.hpp"
#include "store/sql_text.hpp"
#include "store/store.hpp"
#include "store/view_tally.hpp"

namespace elvarin::store {

namespace {

// Every view reads an item with its project, its section and its area: its own, else its project's.
constexpr std::string_view kViewTables =
    "FROM item i LEFT JOIN item p ON p.id = i.plan_id LEFT JOIN item s ON s.id = i.section_id "
    "LEFT JOIN domain d ON d.id = COALESCE(i.domain_id, p.domain_id)";

// What a count reads: no condition names the section or the area, and each of those joins finds at
// most one row (by primary key) and keeps the item when it finds none, so leaving them out changes no
// count, and spares a lookup per item.
constexpr std::string_view kCountTables = "FROM item i LEFT JOIN item p ON p.id = i.plan_id";

// The tally of the open views (store/view_tally.cpp) classifies items by these same terms: a change
// here is made there too.
constexpr std::string_view kOpen = "i.kind != 'section' AND i.binned = 0 AND i.state = 'pending'";
constexpr std::string_view kInInbox =
    "(i.stage = 'captured' AND i.plan_id IS NULL AND i.domain_id IS NULL AND i.section_id IS NULL)";
constexpr std::string_view kInActivePlanOrNone =
    "(i.plan_id IS NULL OR (p.id IS NOT NULL AND p.state = 'pending' AND p.binned = 0 AND p.stage = 'ready'))";

// The terms on i are those of item_in_logbook's WHERE, word for word, so that the planner may read
// that index; "i.state IN ('done', 'dropped')" would send it to item_by_state and a sort instead.
constexpr std::string_view kLogbookCondition =
    "i.kind != 'section' AND i.binned = 0 AND i.state != 'pending' AND (i.plan_id IS NULL OR (p.id IS NOT NULL AND "
    "p.state = 'pending' AND p.binned = 0))";
constexpr std::string_view kTrashCondition =
    "i.kind != 'section' AND i.binned = 1 AND (i.plan_id IS NULL OR p.id IS NULL OR p.binned = 0)";

constexpr const char* kToday = ":today";
constexpr const char* kLimit = ":limit";

constexpr std::string_view kPlanOrder =
    " ORDER BY COALESCE((SELECT d.rank FROM domain d WHERE d.id = item.domain_id), ''), rank, id";

constexpr std::string_view kPlanProgress =
    "SELECT COALESCE(SUM(state = 'done'), 0), COUNT(*) FROM item WHERE plan_id = ?1 AND kind = 'task' AND "
    "binned = 0 AND cycle IS NULL AND state != 'dropped'";
// The terms of item_open_plans's WHERE, so that the count reads that index alone.
constexpr std::string_view kOpenPlanCount =
    "SELECT COUNT(*) FROM item WHERE kind = 'plan' AND state = 'pending' AND binned = 0";
constexpr std::string_view kMaxItemRank = "SELECT MAX(rank) FROM item WHERE rank != ''";

struct ViewQuery {
  std::string select;
  std::string count;
  bool binds_today;
};

// Repeating templates never show in a view or its count. The open views are counted from their
// tally (store/view_tally.hpp), the others by their condition.
ViewQuery make_view_query(View view, const std::string& condition, std::string_view order, bool binds_today) {
  const std::string where = join({" WHERE (", condition, ") AND i.cycle IS NULL"});
  const std::string_view tallied = tallied_count_sql(view);
  return {join({"SELECT ", item_columns_aliased(), " ", kViewTables, where, " ORDER BY ", order, " LIMIT ", kLimit}),
          tallied.empty() ? join({"SELECT COUNT(*) ", kCountTables, where}) : std::string(tallied), binds_today};
}

// Built once, in the order of View; the statement cache relies on these texts never moving.
const ViewQuery& view_query(View view) {
  static const std::array<ViewQuery, 7> queries{
      make_view_query(View::Inbox, join({kOpen, " AND ", kInInbox}), "i.rank, i.id", false),
      make_view_query(View::Today, join({kOpen, " AND NOT ", kInInbox, " AND ", kInActivePlanOrNone,
                            " AND i.planned_on IS NOT NULL AND i.planned_on <= :today"}),
                      "i.slot = 'evening', COALESCE(d.rank, ''), (i.plan_id IS NOT NULL), COALESCE(p.rank, ''), "
                      "COALESCE(s.rank, ''), COALESCE(i.focus_rank, i.rank), i.id",
                      true),
      make_view_query(View::Upcoming, join({kOpen, " AND NOT ", kInInbox, " AND ", kInActivePlanOrNone,
                            " AND i.planned_on IS NOT NULL AND i.planned_on > :today"}),
                      "i.planned_on, i.rank, i.id", true),
      make_view_query(View::Anytime, join({kOpen, " AND i.kind = 'task' AND NOT ", kInInbox, " AND ", kInActivePlanOrNone,
                            " AND ((i.planned_on IS NULL AND i.stage IN ('captured', 'ready')) OR "
                            "i.planned_on <= :today)"}),
                      "COALESCE(d.rank, ''), (i.plan_id IS NOT NULL), COALESCE(p.rank, ''), COALESCE(s.rank, ''), "
                      "i.rank, i.id",
                      true),
      make_view_query(View::Someday, join({kOpen, " AND i.stage = 'reserved' AND i.planned_on IS NULL AND i.plan_id IS NULL"}),
                      "COALESCE(d.rank, ''), (i.kind != 'plan'), i.rank, i.id", false),
      make_view_query(View::Logbook, std::string(kLogbookCondition), "i.closed_at DESC, i.rank DESC, i.id", false),
      make_view_query(View::Trash, std::string(kTrashCondition), "i.updated_at DESC, i.rank, i.id", false),
  };
  return queries[static_cast<std::size_t>(view)];
}

struct ItemQueries {
  std::string open_plans;
  std::string all_plans;
  std::string children;
  std::string one_item;
};

// Built once; the statement cache relies on these texts never moving.
const ItemQueries& item_queries() {
  static const ItemQueries queries{
      join({"SELECT ", item_columns(), " FROM item WHERE kind = 'plan' AND state = 'pending' AND binned = 0",
            kPlanOrder}),
      join({"SELECT ", item_columns(), " FROM item WHERE kind = 'plan' AND binned = 0", kPlanOrder}),
      join({"SELECT ", item_columns_aliased(),
            " FROM item i LEFT JOIN item s ON s.id = i.section_id WHERE i.plan_id = ?1 AND i.binned = 0 AND "
            "i.cycle IS NULL ORDER BY COALESCE(CASE WHEN i.kind = 'section' THEN i.rank ELSE s.rank END, ''), "
            "(i.kind != 'section'), i.rank, i.id"}),
      join({"SELECT ", item_columns(), " FROM item WHERE id = ?1"}),
  };
  return queries;
}

std::expected<Query, StoreError> view_statement(Store::Connection& connection, View view, const std::string& sql,
                                                model::Day today) {
  auto query = connection.query(sql);
  if (!query) return query;
  if (view_query(view).binds_today) query->bind(kToday, today.text());
  return query;
}

std::expected<std::vector<model::Item>, StoreError> items_of(Store::Connection& connection, const std::string& sql) {
  auto query = connection.query(sql);
  if (!query) return std::unexpected(query.error());
  return collect(*query, item_from_row);
}

std::uint32_t as_count32(std::int64_t value) {
  return value < 0 || value > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(value);
}

std::expected<std::vector<model::Item>, StoreError> items_in_view(Store::Connection& connection, View view,
                                                                  model::Day today, std::uint64_t limit) {
  auto query = view_statement(connection, view, view_query(view).select, today);
  if (!query) return std::unexpected(query.error());
  query->bind(kLimit, capped(limit));
  return collect(*query, item_from_row);
}

std::expected<std::uint64_t, StoreError> count_in_view(Store::Connection& connection, View view, model::Day today) {
  auto query = view_statement(connection, view, view_query(view).count, today);
  if (!query) return std::unexpected(query.error());
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  auto count = query->integer(0);
  if (!count) return std::unexpected(count.error());
  return *count < 0 ? 0 : static_cast<std::uint64_t>(*count);
}

std::expected<std::vector<model::Item>, StoreError> items_of_plan(Store::Connection& connection,
                                                                  const model::ItemId& plan) {
  auto query = connection.query(item_queries().children);
  if (!query) return std::unexpected(query.error());
  query->bind(1, plan.text());
  return collect(*query, item_from_row);
}

std::expected<PlanProgress, StoreError> progress_of(Store::Connection& connection, const model::ItemId& plan) {
  auto query = connection.query(kPlanProgress);
  if (!query) return std::unexpected(query.error());
  query->bind(1, plan.text());
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  auto done = query->integer(0);
  if (!done) return std::unexpected(done.error());
  auto total = query->integer(1);
  if (!total) return std::unexpected(total.error());
  return PlanProgress{as_count32(*done), as_count32(*total)};
}

}  // namespace

std::expected<std::vector<model::Item>, StoreError> Store::view_items(View view, model::Day today,
                                                                     std::uint64_t limit) const {
  return items_in_view(*connection_, view, today, limit);
}

std::expected<std::uint64_t, StoreError> Store::view_count(View view, model::Day today) const {
  return count_in_view(*connection_, view, today);
}

std::expected<std::vector<model::Item>, StoreError> Store::list_plans() const {
  return items_of(*connection_, item_queries().open_plans);
}

std::expected<std::uint64_t, StoreError> Store::open_plan_count() const {
  auto query = connection_->query(kOpenPlanCount);
  if (!query) return std::unexpected(query.error());
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  auto count = query->integer(0);
  if (!count) return std::unexpected(count.error());
  return static_cast<std::uint64_t>(*count);
}

std::expected<std::vector<model::Item>, StoreError> Store::list_plans_including_closed() const {
  return items_of(*connection_, item_queries().all_plans);
}

std::expected<std::vector<model::Item>, StoreError> Store::children_of_plan(const model::ItemId& plan) const {
  return items_of_plan(*connection_, plan);
}

std::expected<PlanProgress, StoreError> Store::plan_progress(const model::ItemId& plan) const {
  return progress_of(*connection_, plan);
}

std::expected<std::optional<model::Item>, StoreError> Store::get_item(const model::ItemId& id) const {
  auto query = connection_->query(item_queries().one_item);
  if (!query) return std::unexpected(query.error());
  query->bind(1, id.text());
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto item = item_from_row(*query);
  if (!item) return std::unexpected(item.error());
  return std::move(*item);
}

std::expected<std::optional<std::string>, StoreError> Store::max_item_rank() const {
  auto query = connection_->query(kMaxItemRank);
  if (!query) return std::unexpected(query.error());
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  if (query->is_null(0)) return std::nullopt;
  auto rank = query->text(0);
  if (!rank) return std::unexpected(rank.error());
  return std::string(*rank);
}

}  // namespace elvarin::store
