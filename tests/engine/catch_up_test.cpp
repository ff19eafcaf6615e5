#include <gtest/gtest.h>

#include "tests/engine/engine_harness.hpp"

namespace elvarin::engine_test {
namespace {

const std::string kItem = "0190a2b4-0000-7000-8000-000000000001";

sync::Op title_op(std::string_view device, std::uint64_t seq, std::uint64_t wall_ms, std::string title) {
  return testing::make_set(device, seq, wall_ms, 0, "item", kItem, {{"title", std::move(title)}});
}

sync::Snapshot snapshot_of(std::vector<sync::Op> ops) {
  return sync::Snapshot{.schema = 1, .author = "app", .created_ms = kStartMs, .covers = {}, .seqs = {},
                        .ops = std::move(ops)};
}

std::string title_in(const engine::Engine& engine) { return item_of(engine, *model::ItemId::parse(kItem)).title; }

TEST(CatchUp, ChangesOfOneWriterReachTheOther) {
  Library library;
  auto a = library.open("mcp-a");
  auto b = library.open("mcp-b");
  auto id = must(a.create_item(task("written by a")));

  EXPECT_EQ(must(b.catch_up()).counts.ops, 1u);
  EXPECT_EQ(item_of(b, id).title, "written by a");
  library.advance(10);
  must(b.update_item(id, engine::ItemPatch().title("renamed by b")));
  must(a.catch_up());

  EXPECT_EQ(item_of(a, id).title, "renamed by b");
  EXPECT_EQ(dump_of(a), dump_of(b));
  EXPECT_FALSE(a.cloned() || b.cloned());
}

TEST(CatchUp, LinesOfAnotherProcessInOurJournalMarkUsCloned) {
  Library library;
  auto engine = library.open("mcp");
  must(engine.create_item(task("ours")));
  library.writer().append_ops("mcp", "000001.jsonl", {title_op("mcp", 1, kStartMs, "theirs")});

  auto report = must(engine.catch_up());
  EXPECT_TRUE(report.cloned);
  EXPECT_TRUE(engine.cloned());
  EXPECT_EQ(title_in(engine), "theirs");  // still applied
  auto refused = engine.create_item(task("more"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "device \u201cmcp\u201d is cloned: another copy writes to its journal");
  EXPECT_FALSE(must(engine.catch_up()).cloned);  // a report tells what this catch-up found
  EXPECT_TRUE(engine.cloned());
}

TEST(CatchUp, AbsorbsEachSnapshotOnceGreatestNameFirst) {
  Library library;
  const std::uint64_t future = kStartMs + 10 * kDayMs;
  library.writer().write_snapshot("0001.json.zst", snapshot_of({title_op("app", 1, 100, "older")}));
  library.writer().write_snapshot("0002.json.zst", snapshot_of({title_op("app", 2, future, "newer")}));
  library.writer().write_file("snapshots/notes.json", "{}");

  auto opened = must(library.try_open("mcp"));
  EXPECT_EQ(opened.report.snapshot, "snapshots/0002.json.zst");
  EXPECT_EQ(opened.report.counts.ops, 2u);
  EXPECT_TRUE(opened.report.problems.empty());
  EXPECT_EQ(title_in(opened.engine), "newer");

  auto again = must(opened.engine.catch_up());
  EXPECT_EQ(again.counts.ops, 0u);
  EXPECT_EQ(again.snapshot, std::nullopt);

  // The snapshot's newest clock is ahead of the wall clock: our next write still comes after it.
  must(opened.engine.update_item(*model::ItemId::parse(kItem), engine::ItemPatch().title("ours")));
  EXPECT_GT(library.ops_in("mcp", "000001.jsonl").back().hlc, (sync::Hlc{future, 0, "app"}));
  EXPECT_EQ(title_in(opened.engine), "ours");
}

TEST(CatchUp, ListsFilesNotYetDownloadedAndReadsThemOnceArrived) {
  Library library;
  const auto& writer = library.writer();
  writer.append_ops("app", "000001.jsonl", {title_op("app", 1, 100, "first")});
  writer.seal_all_but_last("app");
  writer.append_ops("app", "000002.jsonl", {title_op("app", 2, 200, "second")});
  auto full = library.segment_bytes("app", "000001.jsonl");
  writer.seal_all_but_last("app");
  writer.write_file("log/app/000001.jsonl", full.substr(0, full.size() / 2));
  writer.place_placeholder("log/app/.000003.jsonl.icloud");
  writer.place_placeholder("log/.phone.icloud");
  writer.write_file("snapshots/0001.json.zst", testing::zstd_compress("{}").substr(0, 4));

  auto opened = must(library.try_open_read_only());
  EXPECT_EQ(opened.report.pending,
            (std::vector<std::string>{"log/.phone.icloud", "log/app/.000003.jsonl.icloud", "log/app/000001.jsonl",
                                      "snapshots/0001.json.zst"}));
  EXPECT_EQ(opened.report.counts.ops, 1u);
  EXPECT_TRUE(opened.report.problems.empty());

  writer.write_file("log/app/000001.jsonl", full);
  auto arrived = must(opened.engine.catch_up());
  EXPECT_EQ(arrived.counts.ops, 1u);
  EXPECT_EQ(std::count(arrived.pending.begin(), arrived.pending.end(), "log/app/000001.jsonl"), 0);
}

// Records are parsed again only when their text changed: a record replaced between two catch-ups
// must be seen by the second, whatever its size.
TEST(CatchUp, ReadsADeviceRecordReplacedSinceTheLastCatchUp) {
  Library library;
  const auto& writer = library.writer();
  writer.append_ops("app", "000001.jsonl", {title_op("app", 1, 100, "t")});
  auto seal = writer.seal_of("app", "000001.jsonl");
  const auto wrong = sync::SegmentSeal{.bytes = seal.bytes, .sha256 = sync::sha256_hex("something else")};
  writer.write_device_record({"app", 1, 0, {{"000001.jsonl", wrong}}});
  auto engine = library.open_read_only();

  writer.write_device_record({"app", 1, 0, {{"000001.jsonl", seal}}});
  auto repaired = must(engine.catch_up());
  EXPECT_TRUE(repaired.problems.empty());
  EXPECT_EQ(repaired.counts.ops, 1u);
  EXPECT_EQ(title_in(engine), "t");
}

TEST(CatchUp, LeavesAnIncompleteLastLineForTheNextCatchUp) {
  Library library;
  auto line = sync::encode_op(title_op("app", 1, 100, "t")).value();
  library.writer().append_raw("log/app/000001.jsonl", line.substr(0, 20));
  auto engine = library.open_read_only();
  library.writer().append_raw("log/app/000001.jsonl", line.substr(20));
  EXPECT_EQ(must(engine.catch_up()).counts.ops, 1u);
  EXPECT_EQ(title_in(engine), "t");
}

TEST(CatchUp, ReportsDamagedFilesAtEveryCatchUpAndAppliesNothingOfThem) {
  struct Case {
    const char* name;
    std::function<void(const testing::LibraryWriter&)> damage;
    engine::Problem problem;
  };
  const Case cases[] = {
      {"digest differs from the seal",
       [](const testing::LibraryWriter& writer) {
         writer.append_ops("app", "000001.jsonl", {title_op("app", 1, 100, "t")});
         auto seal = writer.seal_of("app", "000001.jsonl");
         seal.sha256 = sync::sha256_hex("something else");
         writer.write_device_record({"app", 1, 0, {{"000001.jsonl", seal}}});
       },
       {engine::Problem::Kind::SealMismatch, "log/app/000001.jsonl", 0, ""}},
      {"unreadable snapshot",
       [](const testing::LibraryWriter& writer) {
         writer.write_file("snapshots/0001.json.zst", testing::zstd_compress("{\"schema\":1}"));
       },
       {engine::Problem::Kind::UnreadableSnapshot, "snapshots/0001.json.zst", 0, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library library;
    c.damage(library.writer());
    auto opened = must(library.try_open_read_only());
    for (const auto& report : {opened.report, must(opened.engine.catch_up())}) {
      ASSERT_EQ(report.problems.size(), 1u);
      EXPECT_EQ(report.problems[0].kind, c.problem.kind);
      EXPECT_EQ(report.problems[0].file, c.problem.file);
      EXPECT_EQ(report.counts.ops, 0u);
    }
  }
}

// A broken line hides nothing but itself: the lines before and after it, and what the device appends
// later, are applied; the line is reported once, by the catch-up that passed it, at its file offset.
TEST(CatchUp, SkipsABrokenLineAndReadsTheRestOfItsSegment) {
  Library library;
  const auto& writer = library.writer();
  const std::string path = "log/app/000001.jsonl";
  writer.append_ops("app", "000001.jsonl", {title_op("app", 1, 100, "before")});
  const std::uint64_t broken_at = library.segment_bytes("app", "000001.jsonl").size();
  writer.append_raw(path, "{\"id\":\"app-2\",\n");
  writer.append_ops("app", "000001.jsonl", {title_op("app", 3, 300, "after")});

  auto opened = must(library.try_open_read_only());
  EXPECT_EQ(opened.report.counts.ops, 2u);
  ASSERT_EQ(opened.report.problems.size(), 1u);
  const engine::Problem& problem = opened.report.problems[0];
  EXPECT_EQ(problem.kind, engine::Problem::Kind::UnreadableLine);
  EXPECT_EQ(problem.file, path);
  EXPECT_EQ(problem.offset, broken_at);
  EXPECT_EQ(title_in(opened.engine), "after");

  const std::uint64_t second_at = library.segment_bytes("app", "000001.jsonl").size();
  writer.append_raw(path, "not json\n");
  writer.append_ops("app", "000001.jsonl", {title_op("app", 4, 400, "later")});
  auto later = must(opened.engine.catch_up());
  EXPECT_EQ(later.counts.ops, 1u);
  ASSERT_EQ(later.problems.size(), 1u);
  EXPECT_EQ(later.problems[0].offset, second_at);
  EXPECT_EQ(title_in(opened.engine), "later");
  EXPECT_TRUE(must(opened.engine.catch_up()).problems.empty());
}

TEST(CatchUp, RefusesOperationsOfANewerFormat) {
  sync::Op newer = title_op("app", 1, 100, "t");
  newer.schema = 2;
  auto snapshot = snapshot_of({});
  snapshot.schema = 2;
  struct Case {
    const char* name;
    std::function<void(const testing::LibraryWriter&)> write;
  };
  const Case cases[] = {
      {"journal line", [&](const testing::LibraryWriter& writer) { writer.append_ops("app", "000001.jsonl", {newer}); }},
      {"snapshot", [&](const testing::LibraryWriter& writer) { writer.write_snapshot("0001.json.zst", snapshot); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library library;
    c.write(library.writer());
    auto refused = library.try_open("mcp");
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().is<engine::NewerFormat>());
    EXPECT_EQ(refused.error().message(), "operation in format 2, newer than the supported format 1");
  }
}

TEST(CatchUp, AReadOnlyEngineNeverWrites) {
  Library library;
  library.writer().append_ops("app", "000001.jsonl", {title_op("app", 1, 100, "t")});
  library.writer().append_raw("log/app/000001.jsonl", "{\"half");
  library.writer().seal_all_but_last("app");
  library.writer().write_snapshot("0001.json.zst", snapshot_of({title_op("app", 0, 50, "s")}));

  auto opened = must(library.try_open_read_only());
  must(opened.engine.catch_up());
  EXPECT_EQ(opened.engine.device(), "read-only");
  EXPECT_EQ(opened.report.counts.ops, 2u);
  EXPECT_TRUE(library.faults().writes.empty());
  EXPECT_FALSE(library.writer().exists("devices/read-only.json"));
}

}  // namespace
}  // namespace elvarin::engine_test
