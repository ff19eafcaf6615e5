// The test-support library is trusted by every other test: what it writes must read back as the app's
// formats, or those tests would pass or fail for the wrong reason.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "sync/library.hpp"
#include "tests/support/fixture_library.hpp"
#include "tests/support/library_writer.hpp"

namespace elvarin::testing {
namespace {

TEST(SnapshotWriter, SnapshotReadsBackThroughTheDecoder) {
  sync::Snapshot written;
  written.schema = 1;
  written.author = "Mac \"de\" Léa";
  written.created_ms = 1'700'000'000'000;
  written.covers["a"]["000001.jsonl"] = 812;
  written.covers["a"]["000002.jsonl"] = 40;
  written.covers["b"]["000001.jsonl"] = 0;
  written.seqs["a"] = 9;
  written.seqs["b"] = 0;
  written.ops = {make_set("a", 1, 1000, 0, "item", "x",
                          {{"title", std::string("ligne 1\nligne 2\t\"fin\"")}, {"due_on", nullptr}, {"rank", std::int64_t{-3}}}),
                 make_delete("a", 2, 1000, 1, "step", "y"),
                 make_set("b", 1, 999, 7, "item_label", "x:z", {})};

  auto decoded = sync::Snapshot::decode(zstd_compress(snapshot_json(written)));

  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->schema, written.schema);
  EXPECT_EQ(decoded->author, written.author);
  EXPECT_EQ(decoded->created_ms, written.created_ms);
  EXPECT_EQ(decoded->covers, written.covers);
  EXPECT_EQ(decoded->seqs, written.seqs);
  EXPECT_EQ(decoded->ops, written.ops);
}

TEST(FixedIds, AreVersionSevenRepeatableAndIncreasing) {
  auto first_run = fixed_ids(42);
  auto second_run = fixed_ids(42);
  std::vector<std::uint64_t> times(5000, 1'000);  // more ids in one millisecond than the counter holds
  times.insert(times.end(), {2'000, 1'500, 1'767'000'000'000});
  std::string previous;
  for (std::uint64_t ms : times) {
    std::string id = first_run(ms);
    ASSERT_EQ(id, second_run(ms));
    ASSERT_TRUE(model::ItemId::parse(id).has_value()) << id;
    ASSERT_EQ(id[14], '7') << id;
    ASSERT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    ASSERT_GT(id, previous);
    previous = id;
  }
}

}  // namespace
}  // namespace elvarin::testing
