// Text search, the lookup of ids by their last characters, and the rows that accompany an item.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "store_fixture.hpp"

namespace elvarin::store {
namespace {

using sync::Fields;
using testing::apply_ops;
using testing::at;
using testing::exec_sql;
using testing::titles;
using testing::id_text;
using testing::open_store;
using testing::set_op;

// The parse result is dereferenced unchecked, which holds because id_text produces a valid id for
// any 32-bit number.
model::ItemId item_id(std::uint32_t n) { return *model::ItemId::parse(id_text(n)); }

// GoogleTest builds a new fixture for each test, so each one starts with its own store holding the
// same twelve items. Nine of them can be found; the binned item, the section and the item with a
// cycle are there to be left out.
class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct Row {
      std::string title;
      Fields more;
    };
    // The updated_at values fix the expected order, newest first. "closed milk" has the highest
    // value, 20, yet comes last in the results because its state is done, so open items are sorted
    // ahead of closed ones. "plain" holds the word only in its note, and in capitals.
    const std::vector<Row> rows{
        {"50%", {{"updated_at", std::int64_t{9}}}},
        {"500", {{"updated_at", std::int64_t{8}}}},
        {"a_b", {{"updated_at", std::int64_t{7}}}},
        {"axb", {{"updated_at", std::int64_t{6}}}},
        {"back\\slash", {{"updated_at", std::int64_t{5}}}},
        {"buy milk", {{"updated_at", std::int64_t{4}}}},
        {"élan", {{"updated_at", std::int64_t{3}}}},
        {"closed milk", {{"updated_at", std::int64_t{20}}, {"state", std::string("done")}}},
        {"plain", {{"note", std::string("remember the MILK")}, {"updated_at", std::int64_t{1}}}},
        {"trashed milk", {{"binned", true}}},
        {"section milk", {{"kind", std::string("section")}}},
        {"template milk", {{"cycle", std::string("daily")}}},
    };
    std::uint32_t n = 0;
    for (const Row& row : rows) {
      Fields fields = row.more;
      fields.emplace("title", row.title);
      // All rows share the clock at(100), which causes no conflict because each gets its own id, 1
      // to 12.
      apply_ops(store, set_op("item", id_text(++n), at(100), std::move(fields)));
    }
  }

  Store store = open_store();
};

TEST_F(SearchTest, MatchesTheTextLiterally) {
  struct Case {
    std::string query;
    std::vector<std::string> found;
  };
  // The characters %, _ and backslash are special in LIKE patterns and must match only themselves:
  // "50%" must not find "500", nor "a_b" find "axb". Case is ignored for ASCII letters only, so
  // "éLAN" finds "élan" but "ÉLAN" does not. The strings with a NUL pass their length explicitly,
  // as the constructor would otherwise stop at that byte. An empty query matches every item that
  // search may show.
  const std::vector<Case> cases{
      {"50%", {"50%"}},
      {"a_b", {"a_b"}},
      {"\\", {"back\\slash"}},
      {"k\\s", {"back\\slash"}},
      {"MILK", {"buy milk", "plain", "closed milk"}},
      {"ÉLAN", {}},
      {"éLAN", {"élan"}},
      // SQLite's LIKE stops at a NUL byte, so such a text would match what precedes it.
      {std::string("milk\0zz", 7), {}},
      {std::string("\0", 1), {}},
      {"", {"50%", "500", "a_b", "axb", "back\\slash", "buy milk", "élan", "plain", "closed milk"}},
  };
  for (const Case& c : cases) EXPECT_EQ(titles(store.search_items(c.query, 100)), c.found) << c.query;
}

// The limit applies after sorting, so a limit of 1 keeps "buy milk", the newest open match. Zero
// gives an empty list.
TEST_F(SearchTest, LimitCutsTheOrderedList) {
  EXPECT_EQ(titles(store.search_items("milk", 0)), std::vector<std::string>{});
  EXPECT_EQ(titles(store.search_items("milk", 1)), std::vector<std::string>{"buy milk"});
  // The largest unsigned value does not fit SQLite's signed 64-bit integers, yet it must still
  // return all three matches.
  EXPECT_EQ(titles(store.search_items("milk", std::numeric_limits<std::uint64_t>::max())).size(), 3u);
}

TEST(FindIdsBySuffix, AcceptsOnlyHexDigitsAndHyphensInEitherCase) {
  Store store = open_store();
  // Two of the ids end in "ab", so a short suffix is ambiguous and a longer one can single out
  // 0x1ab.
  for (std::uint32_t n : {0xab, 0x1ab, 0xcd}) {
    apply_ops(store, set_op("item", id_text(n), at(100), Fields{{"title", std::string("t")}}));
  }
  const std::vector<std::string> both{id_text(0xab), id_text(0x1ab)};
  struct Case {
    std::string suffix;
    std::vector<std::string> ids;
  };
  // "000001ab" excludes 0xab, whose id ends in "000000ab". "1-0000000001ab" finds nothing because
  // the character before the last hyphen is 0, not 1. An empty suffix gives no ids rather than all
  // of them, and % and _ are not hex digits, so they cannot act as wildcards.
  const std::vector<Case> cases{
      {"ab", both},
      {"AB", both},
      {"1AB", {id_text(0x1ab)}},
      {"1-0000000001ab", {}},
      {"000001ab", {id_text(0x1ab)}},
      {"", {}},
      {"ag", {}},
      {"%", {}},
      {"_b", {}},
      {"8000-0000000000cd", {id_text(0xcd)}},
  };
  for (const Case& c : cases) EXPECT_EQ(store.find_ids_by_suffix(c.suffix).value(), c.ids) << c.suffix;
}

TEST(RelatedRows, StepsAttachmentsAndLabelsOfAnItem) {
  Store store = open_store();
  const std::string item = id_text(1);
  const std::string label_a = id_text(20);
  const std::string label_b = id_text(21);
  const std::string hash(64, 'f');
  // The rows are written against the expected order: the step ranked b comes before the one ranked
  // a, and label_b is written before the parent it names. No operation creates item 1 itself, so
  // the lists below depend only on the item id in the related rows.
  apply_ops(
      store,
      std::vector<sync::Op>{
          set_op("step", id_text(10), at(100),
                 Fields{{"item_id", item},
                        {"title", std::string("second")},
                        {"rank", std::string("b")},
                        {"done", true},
                        {"closed_at", std::int64_t{4}}}),
          set_op("step", id_text(11), at(100),
                 Fields{{"item_id", item}, {"title", std::string("first")}, {"rank", std::string("a")}}),
          set_op("step", id_text(12), at(100), Fields{{"item_id", id_text(2)}, {"title", std::string("other item")}}),
          set_op("attachment", id_text(30), at(100),
                 Fields{{"item_id", item},
                        {"name", std::string("a.pdf")},
                        {"hash", hash},
                        {"mime", std::string("application/pdf")},
                        {"added_at", std::int64_t{7}}}),
          set_op("attachment", id_text(31), at(100), Fields{{"item_id", item}, {"name", std::string("no hash yet")}}),
          set_op("label", label_b, at(100),
                 Fields{{"title", std::string("B")}, {"rank", std::string("a")}, {"parent_id", label_a}}),
          set_op("label", label_a, at(100),
                 Fields{{"title", std::string("A")}, {"rank", std::string("b")}, {"shortcut", std::string("x")}}),
          set_op("item_label", item + ":" + label_a, at(100), Fields{{"on", true}}),
          set_op("item_label", item + ":" + id_text(22), at(100), Fields{{"on", true}}),
      });

  // Steps come back by rank, not by insertion or id, and the step of item 2 is left out.
  auto steps = store.list_steps(item_id(1));
  ASSERT_TRUE(steps.has_value());
  ASSERT_EQ(steps->size(), 2u);
  EXPECT_EQ((*steps)[0].title, "first");
  EXPECT_FALSE((*steps)[0].done);
  EXPECT_EQ((*steps)[1].title, "second");
  EXPECT_TRUE((*steps)[1].done);
  EXPECT_EQ((*steps)[1].closed_at, std::optional<std::int64_t>(4));
  EXPECT_EQ((*steps)[1].item_id.text(), item);

  // Attachment 31 has no hash yet and is therefore not listed.
  auto attachments = store.list_attachments(item_id(1));
  ASSERT_TRUE(attachments.has_value());
  ASSERT_EQ(attachments->size(), 1u);
  EXPECT_EQ((*attachments)[0].id.text(), id_text(30));
  EXPECT_EQ((*attachments)[0].name, "a.pdf");
  EXPECT_EQ((*attachments)[0].mime, std::optional<std::string>("application/pdf"));
  EXPECT_EQ((*attachments)[0].hash, hash);
  EXPECT_EQ((*attachments)[0].added_at, 7);

  // The item is also linked to label 22, which has no row of its own. That link is skipped without
  // an error.
  auto labels = store.labels_of_item(item_id(1));
  ASSERT_TRUE(labels.has_value());
  ASSERT_EQ(labels->size(), 1u);
  EXPECT_EQ((*labels)[0].title, "A");
  EXPECT_EQ((*labels)[0].shortcut, std::optional<std::string>("x"));

  // Labels follow their rank alone: B, ranked a, comes before A even though A is its parent. A
  // label without a parent reads as an empty optional.
  auto all = store.list_labels();
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].title, "B");
  EXPECT_EQ((*all)[0].parent_id->text(), label_a);
  EXPECT_EQ((*all)[1].parent_id, std::nullopt);
}

// Ids and ranks run in opposite directions, so the order proves sorting by rank. The second area
// never sets visible and reads as true, which is the default.
TEST(RelatedRows, HiddenAreasAreListedToo) {
  Store store = open_store();
  apply_ops(store, std::vector<sync::Op>{
                       set_op("domain", id_text(1), at(100),
                              Fields{{"title", std::string("Hidden")}, {"visible", false}, {"rank", std::string("b")}}),
                       set_op("domain", id_text(2), at(100),
                              Fields{{"title", std::string("Shown")}, {"rank", std::string("a")}}),
                   });
  auto domains = store.list_domains();
  ASSERT_TRUE(domains.has_value());
  ASSERT_EQ(domains->size(), 2u);
  EXPECT_EQ((*domains)[0].title, "Shown");
  EXPECT_TRUE((*domains)[0].visible);
  EXPECT_EQ((*domains)[1].title, "Hidden");
  EXPECT_FALSE((*domains)[1].visible);
}

TEST(RelatedRows, UnreadableIdentifierFailsTheQueryWithItsLabel) {
  Store store = open_store();
  const std::string item = id_text(1);
  // Applying operations does not check the form of ids, so malformed ones reach the tables and are
  // noticed only on reading. The label has a valid id and a bad parent, which shows that optional
  // references are checked too.
  apply_ops(store,
            std::vector<sync::Op>{
                set_op("step", "step?", at(100), Fields{{"item_id", item}}),
                set_op("attachment", "file?", at(100), Fields{{"item_id", item}, {"hash", std::string(64, 'a')}}),
                set_op("label", id_text(20), at(100), Fields{{"parent_id", std::string("parent?")}}),
                set_op("domain", "area?", at(100), Fields{{"title", std::string("A")}}),
            });
  // One bad row fails the whole list instead of being skipped, and the message names the table and
  // column at fault.
  EXPECT_EQ(store.list_steps(item_id(1)).error().message(), "unreadable data: step.id : invalid identifier");
  EXPECT_EQ(store.list_attachments(item_id(1)).error().message(),
            "unreadable data: attachment.id : invalid identifier");
  EXPECT_EQ(store.list_labels().error().message(), "unreadable data: label.parent_id : invalid identifier");
  EXPECT_EQ(store.list_domains().error().message(), "unreadable data: domain.id : invalid identifier");
}

TEST(RelatedRows, NegativeStoredSizeReadsAsZero) {
  Store store = open_store();
  // The hash is needed for the attachment to be listed at all.
  apply_ops(store, set_op("attachment", id_text(30), at(100),
                          Fields{{"item_id", id_text(1)}, {"hash", std::string(64, 'a')}}));
  // Raw SQL plants the negative size. It must read as 0, because converting -4 directly to an
  // unsigned type would give an enormous number.
  exec_sql(store, "UPDATE attachment SET size = -4");
  auto attachments = store.list_attachments(item_id(1));
  ASSERT_TRUE(attachments.has_value());
  ASSERT_EQ(attachments->size(), 1u);
  EXPECT_EQ((*attachments)[0].size, 0u);
}

}  // namespace
}  // namespace elvarin::store
