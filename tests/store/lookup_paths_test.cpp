// The lookups that go by key (the id-end index, the highest rank, views cut at their limit, the search
// copy in memory) answer exactly what the statements they replace answer, scanning every row, over
// random libraries: the same ids, items and order, written by the replay at opening and one
// operation at a time, changed and deleted afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "store_fixture.hpp"

namespace elvarin::store {
namespace {

using sync::Fields;
using sync::Value;

constexpr int kSeeds = 30;
constexpr int kRounds = 6;
constexpr int kOpsPerRound = 60;
// Enough changed rows in one round for the search copy to be dropped and read again whole.
constexpr int kBigRoundOps = 1500;
constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

// The statements as they read before any index served them; NOT INDEXED makes them scan every row.
constexpr std::string_view kScanIdsBySuffix = "SELECT id FROM item NOT INDEXED WHERE id LIKE '%' || ?1 ORDER BY id";
constexpr std::string_view kScanMaxRank = "SELECT MAX(rank) FROM item NOT INDEXED WHERE rank != ''";
constexpr std::string_view kScanLogbook =
    "SELECT i.id FROM item i NOT INDEXED LEFT JOIN item p ON p.id = i.plan_id WHERE (i.kind != 'section' AND "
    "i.binned = 0 AND i.state != 'pending' AND (i.plan_id IS NULL OR (p.id IS NOT NULL AND p.state = 'pending' AND "
    "p.binned = 0))) AND i.cycle IS NULL ORDER BY i.closed_at DESC, i.rank DESC, i.id";

// Every view as its statement read over every table it joins, with no index on the item read and
// no limit: the condition and the order, in the order of View.
struct ScanView {
  std::string condition;
  std::string_view order;
};

const std::vector<ScanView>& scan_views() {
  static const std::string open = "i.kind != 'section' AND i.binned = 0 AND i.state = 'pending'";
  static const std::string inbox =
      "(i.stage = 'captured' AND i.plan_id IS NULL AND i.domain_id IS NULL AND i.section_id IS NULL)";
  static const std::string active_plan =
      "(i.plan_id IS NULL OR (p.id IS NOT NULL AND p.state = 'pending' AND p.binned = 0 AND p.stage = 'ready'))";
  static const std::vector<ScanView> views{
      {open + " AND " + inbox, "i.rank, i.id"},
      {open + " AND NOT " + inbox + " AND " + active_plan + " AND i.planned_on IS NOT NULL AND i.planned_on <= ?1",
       "i.slot = 'evening', COALESCE(d.rank, ''), (i.plan_id IS NOT NULL), COALESCE(p.rank, ''), COALESCE(s.rank, "
       "''), COALESCE(i.focus_rank, i.rank), i.id"},
      {open + " AND NOT " + inbox + " AND " + active_plan + " AND i.planned_on IS NOT NULL AND i.planned_on > ?1",
       "i.planned_on, i.rank, i.id"},
      {open + " AND i.kind = 'task' AND NOT " + inbox + " AND " + active_plan +
           " AND ((i.planned_on IS NULL AND i.stage IN ('captured', 'ready')) OR i.planned_on <= ?1)",
       "COALESCE(d.rank, ''), (i.plan_id IS NOT NULL), COALESCE(p.rank, ''), COALESCE(s.rank, ''), i.rank, i.id"},
      {open + " AND i.stage = 'reserved' AND i.planned_on IS NULL AND i.plan_id IS NULL",
       "COALESCE(d.rank, ''), (i.kind != 'plan'), i.rank, i.id"},
      {"i.kind != 'section' AND i.binned = 0 AND i.state != 'pending' AND (i.plan_id IS NULL OR (p.id IS NOT NULL "
       "AND p.state = 'pending' AND p.binned = 0))",
       "i.closed_at DESC, i.rank DESC, i.id"},
      {"i.kind != 'section' AND i.binned = 1 AND (i.plan_id IS NULL OR p.id IS NULL OR p.binned = 0)",
       "i.updated_at DESC, i.rank, i.id"},
  };
  return views;
}

std::string scan_view_sql(View view, std::string_view columns, bool ordered) {
  const ScanView& scan = scan_views().at(static_cast<std::size_t>(view));
  std::string sql = std::string("SELECT ") + std::string(columns) +
                    " FROM item i NOT INDEXED LEFT JOIN item p ON p.id = i.plan_id LEFT JOIN item s ON s.id = "
                    "i.section_id LEFT JOIN domain d ON d.id = COALESCE(i.domain_id, p.domain_id) WHERE (" +
                    scan.condition + ") AND i.cycle IS NULL";
  if (ordered) sql += std::string(" ORDER BY ") + std::string(scan.order);
  return sql;
}
constexpr std::string_view kScanSearch =
    "SELECT id FROM item NOT INDEXED WHERE kind != 'section' AND binned = 0 AND cycle IS NULL AND (title LIKE ?1 "
    "ESCAPE '\\' OR note LIKE ?1 ESCAPE '\\') ORDER BY (state = 'pending') DESC, updated_at DESC, id LIMIT ?2";

// Column 0 of every row of `sql`, read through the raw handle, texts as they are and NULL as "NULL".
std::vector<std::string> first_column(Store& store, std::string_view sql,
                                      const std::function<void(sqlite3_stmt*)>& bind) {
  sqlite3* db = StoreTestAccess::database_for_reads(store);
  auto statement = prepare(db, sql);
  EXPECT_TRUE(statement.has_value()) << (statement ? "" : statement.error().message());
  if (!statement) return {};
  bind(statement->get());
  std::vector<std::string> values;
  while (sqlite3_step(statement->get()) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement->get(), 0));
    values.emplace_back(text == nullptr ? "NULL" : std::string(text, sqlite3_column_bytes(statement->get(), 0)));
  }
  return values;
}

// The LIKE pattern of a literal text, escaped as the search escapes it.
std::string contains_pattern(std::string_view text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  return pattern + '%';
}

std::vector<std::string> ids_of(const std::expected<std::vector<model::Item>, StoreError>& items) {
  EXPECT_TRUE(items.has_value()) << (items ? "" : items.error().message());
  std::vector<std::string> ids;
  for (const model::Item& item : items.value_or(std::vector<model::Item>{})) ids.push_back(item.id.text());
  return ids;
}

// Items whose ids, texts and ranks collide on purpose: texts mixing ASCII and accented capitals,
// wildcards, backslashes and NUL bytes, ranks empty or not, and every field a view or the search
// reads. With `odd_ids`, ids in capitals, ids that end with another id, short and empty ids and ids
// holding a NUL byte too: none of which the app writes, all of which a journal may carry, and which
// make every query returning their items fail as unreadable.
class LibraryGenerator {
 public:
  LibraryGenerator(std::uint64_t seed, bool odd_ids) : random_(seed), odd_ids_(odd_ids) {}

  std::vector<sync::Op> operations(int count) {
    std::vector<sync::Op> ops;
    for (int i = 0; i < count; ++i) {
      sync::Hlc hlc = testing::at(++wall_, 0, pick(2) == 0 ? "dev-a" : "dev-b");
      ops.push_back(pick(8) == 0 ? testing::delete_op("item", id(), std::move(hlc))
                                 : testing::set_op("item", id(), std::move(hlc), fields()));
    }
    return ops;
  }

  // Ends of ids present or not, in small letters and capitals, down to one character, and texts
  // that are no id end at all.
  std::string suffix() {
    std::string end = id();
    end = end.substr(end.size() - std::min<std::size_t>(end.size(), 1 + pick(14)));
    if (pick(3) == 0) {
      for (char& c : end) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (pick(6) == 0) end = pick_of({"", "%", "0_1", "g1", "ABCDEF", "-", "00000000000f"});
    return end;
  }

  std::string search_text() { return pick(4) == 0 ? text() : pick_of(kWords); }

 private:
  static constexpr const char* kWords[] = {"milk", "MILK", "Milk", "é",    "É",  "50%", "5_0", "a\\b", "\\",
                                           "%",    "_",    "ab",   "a",    "rapport", " ", "x\xC3\xA9y", "k m"};

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  template <std::size_t N>
  std::string pick_of(const char* const (&choices)[N]) {
    return choices[pick(static_cast<int>(N))];
  }
  std::string pick_of(std::initializer_list<const char*> choices) {
    return *(choices.begin() + pick(static_cast<int>(choices.size())));
  }

  std::string id() {
    const std::string base = testing::id_text(static_cast<std::uint32_t>(pick(40)) * 0x1000 + 0xab);
    if (!odd_ids_) return base;
    switch (pick(12)) {
      case 0: return "X" + base;
      case 1: {
        std::string upper = base;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
      }
      case 2: return pick_of({"ab", "AB", "", "0ab", "fab"});
      case 3: return std::string("tail\0", 5) + base.substr(30);
      default: return base;
    }
  }

  std::string text() {
    std::string value;
    const int words = pick(4);
    for (int i = 0; i < words; ++i) {
      if (!value.empty()) value += pick(5) == 0 ? std::string(1, '\0') : std::string(" ");
      value += pick_of(kWords);
    }
    return value;
  }

  Fields fields() {
    Fields fields;
    const int count = 1 + pick(6);
    for (int i = 0; i < count; ++i) {
      switch (pick(16)) {
        case 0: fields.insert_or_assign("title", text()); break;
        case 1: fields.insert_or_assign("note", text()); break;
        case 2: fields.insert_or_assign("kind", pick_of({"task", "task", "plan", "section"})); break;
        case 3: fields.insert_or_assign("state", pick_of({"pending", "pending", "done", "dropped"})); break;
        case 4: fields.insert_or_assign("binned", Value(pick(4) == 0)); break;
        case 5: fields.insert_or_assign("cycle", pick(5) == 0 ? Value("daily") : Value(nullptr)); break;
        case 6: fields.insert_or_assign("rank", pick(3) == 0 ? std::string() : text()); break;
        case 7: fields.insert_or_assign("updated_at", std::int64_t{pick(5)}); break;
        case 8:
          fields.insert_or_assign("closed_at", pick(3) == 0 ? Value(nullptr) : Value(std::int64_t{pick(5)}));
          break;
        case 9: fields.insert_or_assign("plan_id", pick(2) == 0 ? Value(nullptr) : Value(id())); break;
        case 10:
          fields.insert_or_assign("planned_on", pick(3) == 0 ? Value(nullptr)
                                                             : Value(pick_of({"2023-12-31", "2024-01-01", "2024-01-02"})));
          break;
        case 11: fields.insert_or_assign("section_id", pick(2) == 0 ? Value(nullptr) : Value(id())); break;
        case 12: fields.insert_or_assign("domain_id", pick(2) == 0 ? Value(nullptr) : Value(testing::id_text(0xd0))); break;
        case 13: fields.insert_or_assign("focus_rank", pick(2) == 0 ? Value(nullptr) : Value(text())); break;
        case 14: fields.insert_or_assign("slot", pick_of({"day", "evening"})); break;
        default: fields.insert_or_assign("stage", pick_of({"captured", "ready", "reserved"})); break;
      }
    }
    return fields;
  }

  std::mt19937_64 random_;
  bool odd_ids_;
  std::uint64_t wall_ = 1000;
};

void expect_same_lookups(Store& store, LibraryGenerator& generator, const std::string& context) {
  for (int i = 0; i < 20; ++i) {
    const std::string end = generator.suffix();
    std::string lowered = end;
    for (char& c : lowered) c = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    const bool valid = !end.empty() && end.find_first_not_of("0123456789abcdefABCDEF-") == std::string::npos;
    const std::vector<std::string> expected =
        valid ? first_column(store, kScanIdsBySuffix,
                             [&](sqlite3_stmt* s) {
                               sqlite3_bind_text(s, 1, lowered.data(), static_cast<int>(lowered.size()),
                                                 SQLITE_TRANSIENT);
                             })
              : std::vector<std::string>{};
    auto found = store.find_ids_by_suffix(end);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(*found, expected) << context << ", suffix \"" << end << '"';
  }

  const auto max_rank = first_column(store, kScanMaxRank, [](sqlite3_stmt*) {});
  auto rank = store.max_item_rank();
  ASSERT_TRUE(rank.has_value()) << rank.error().message();
  EXPECT_EQ(rank->value_or("NULL"), max_rank.at(0)) << context;
}

// Each view and its count, on days before, within and after the planned days, against its statement
// scanning every item; every view cut at a limit against the start of its whole list; the count of
// open projects against their list.
void expect_same_views(Store& store, const std::string& context) {
  auto plans = store.list_plans();
  ASSERT_TRUE(plans.has_value()) << plans.error().message();
  EXPECT_EQ(store.open_plan_count(), plans->size()) << context;
  EXPECT_EQ(ids_of(store.view_items(View::Logbook, *model::Day::parse("2024-01-01"))),
            first_column(store, kScanLogbook, [](sqlite3_stmt*) {}))
      << context;
  for (const char* day : {"2023-12-30", "2024-01-01", "2024-01-03"}) {
    const model::Day today = *model::Day::parse(day);
    const std::string day_text(today.text());
    const auto bind_today = [&](sqlite3_stmt* s) {
      if (sqlite3_bind_parameter_count(s) > 0) {
        sqlite3_bind_text(s, 1, day_text.data(), static_cast<int>(day_text.size()), SQLITE_TRANSIENT);
      }
    };
    for (int v = 0; v <= static_cast<int>(View::Trash); ++v) {
      const auto view = static_cast<View>(v);
      const std::string where = context + ", day " + day + ", view " + std::to_string(v);
      const std::vector<std::string> all = ids_of(store.view_items(view, today));
      EXPECT_EQ(all, first_column(store, scan_view_sql(view, "i.id", true), bind_today)) << where;
      const auto counted = first_column(store, scan_view_sql(view, "COUNT(*)", false), bind_today);
      EXPECT_EQ(store.view_count(view, today), std::stoull(counted.at(0))) << where;
      for (std::uint64_t limit : {0, 1, 3}) {
        const std::vector<std::string> first(all.begin(), all.begin() + std::min<std::size_t>(limit, all.size()));
        EXPECT_EQ(ids_of(store.view_items(view, today, limit)), first) << where << ", limit " << limit;
      }
    }
  }
}

void expect_same_search(Store& store, LibraryGenerator& generator, const std::string& context) {
  for (int i = 0; i < 12; ++i) {
    const std::string text = generator.search_text();
    for (std::int64_t limit : {kNoLimit, std::int64_t{2}}) {
      // A text holding a NUL finds nothing: LIKE would read its pattern only up to the NUL.
      const std::vector<std::string> expected =
          text.find('\0') != std::string::npos
              ? std::vector<std::string>{}
              : first_column(store, kScanSearch, [&](sqlite3_stmt* s) {
                  const std::string pattern = contains_pattern(text);
                  sqlite3_bind_text(s, 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
                  sqlite3_bind_int64(s, 2, limit);
                });
      EXPECT_EQ(ids_of(store.search_items(text, static_cast<std::uint64_t>(limit))), expected)
          << context << ", text \"" << text << "\", limit " << limit;
    }
  }
}

// Odd ids make items unreadable, so with them only the lookups of ids and ranks are compared.
void expect_same_answers(Store& store, LibraryGenerator& generator, bool odd_ids, const std::string& context) {
  expect_same_lookups(store, generator, context);
  if (odd_ids) return;
  expect_same_views(store, context);
  expect_same_search(store, generator, context);
}

TEST(LookupPaths, AnswerAsTheScanningStatementsOverRandomLibraries) {
  for (int seed = 1; seed <= kSeeds; ++seed) {
    const bool odd_ids = seed % 3 == 0;
    const bool replayed = seed % 2 == 0;
    LibraryGenerator generator(static_cast<std::uint64_t>(seed), odd_ids);
    Store store = testing::open_store();
    if (replayed) {
      ASSERT_TRUE(store.begin_replay().has_value());
    }
    testing::apply_ops(store, generator.operations(kOpsPerRound));
    if (replayed) {
      ASSERT_TRUE(store.finish_replay().has_value());
    }
    for (int round = 0; round < kRounds; ++round) {
      const std::string context = "seed " + std::to_string(seed) + ", round " + std::to_string(round);
      expect_same_answers(store, generator, odd_ids, context);
      const bool big_round = seed <= 2 && round == kRounds / 2;
      testing::apply_ops(store, generator.operations(big_round ? kBigRoundOps : kOpsPerRound / 4));
    }
    ASSERT_TRUE(store.reset_projection().has_value());
    expect_same_answers(store, generator, odd_ids, "seed " + std::to_string(seed) + ", emptied");
  }
}

}  // namespace
}  // namespace elvarin::store
