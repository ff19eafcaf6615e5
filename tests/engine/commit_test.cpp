#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>

#include "tests/engine/engine_harness.hpp"

namespace elvarin::engine_test {
namespace {

using engine::UnstampedOp;

UnstampedOp titled(std::string title) {
  return UnstampedOp{"item", model::ItemId::new_v7().text(), sync::Change::set({{"title", std::move(title)}})};
}

std::vector<UnstampedOp> titled_ops(std::initializer_list<const char*> titles) {
  std::vector<UnstampedOp> ops;
  for (const char* title : titles) ops.push_back(titled(title));
  return ops;
}

// The projection without the read cursors, which differ between a writer and a fresh reader.
std::string rows_of(const engine::Engine& engine) {
  std::string dump = dump_of(engine);
  const auto cursors = dump.find("FROM sync_cursor");
  return dump.erase(cursors, dump.find("FROM local_state") - cursors);
}

std::vector<std::uint64_t> seqs_of(const std::vector<sync::Op>& ops) {
  std::vector<std::uint64_t> seqs;
  for (const auto& op : ops) seqs.push_back(op.seq);
  return seqs;
}

TEST(Commit, WritesAllSpecsInOneAppendWithConsecutiveNumbersAndClocks) {
  Library library;
  auto engine = library.open("d");
  must(engine.commit(titled_ops({"one", "two"})));

  auto ops = library.ops_in("d", "000001.jsonl");
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].id, "d-1");
  EXPECT_EQ(ops[1].id, "d-2");
  EXPECT_EQ(seqs_of(ops), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(ops[0].hlc, (sync::Hlc{library.now(), 0, "d"}));
  EXPECT_EQ(ops[1].hlc, (sync::Hlc{library.now(), 1, "d"}));
  EXPECT_EQ(library.writes_to("log/d/000001.jsonl"), 1u);
  EXPECT_EQ(*engine.store().cursor("d", "000001.jsonl"), library.segment_bytes("d", "000001.jsonl").size());
}

TEST(Commit, SealsTheSegmentBeforeAnAppendOnceItReachesTheLimit) {
  struct Case {
    std::uint64_t slack;  // limit minus the segment's size
    bool sealed;
  };
  for (auto c : {Case{0, true}, Case{1, false}}) {
    SCOPED_TRACE(c.slack);
    Library library;
    must(library.open("mcp").commit(titled_ops({"first"})));
    auto first = library.segment_bytes("mcp", "000001.jsonl");
    auto engine = library.open("mcp", first.size() + c.slack);
    must(engine.commit(titled_ops({"second"})));

    auto seals = library.record("mcp").segments;
    if (c.sealed) {
      ASSERT_TRUE(seals.contains("000001.jsonl"));
      EXPECT_EQ(seals.at("000001.jsonl"), (sync::SegmentSeal{.bytes = first.size(), .sha256 = sync::sha256_hex(first)}));
      EXPECT_EQ(library.segment_bytes("mcp", "000001.jsonl"), first);
      EXPECT_EQ(seqs_of(library.ops_in("mcp", "000002.jsonl")), std::vector<std::uint64_t>{2});
    } else {
      EXPECT_TRUE(seals.empty());
      EXPECT_EQ(seqs_of(library.ops_in("mcp", "000001.jsonl")), (std::vector<std::uint64_t>{1, 2}));
    }
  }
}

TEST(Commit, AFailedSealAtTheLimitIsRetriedByTheNextCommit) {
  Library library;
  must(library.open("mcp").commit(titled_ops({"first"})));
  auto engine = library.open("mcp", 1);
  library.faults().atomic_writes_to_fail = 1;

  must(engine.commit(titled_ops({"second"})));
  EXPECT_TRUE(library.record("mcp").segments.empty());
  EXPECT_EQ(library.ops_in("mcp", "000001.jsonl").size(), 2u);

  must(engine.commit(titled_ops({"third"})));
  EXPECT_EQ(library.record("mcp").segments.at("000001.jsonl").bytes,
            library.segment_bytes("mcp", "000001.jsonl").size());
  EXPECT_EQ(seqs_of(library.ops_in("mcp", "000002.jsonl")), std::vector<std::uint64_t>{3});
}

TEST(Commit, GoesOnInTheLastSegmentNumberSinceItCannotBeSealed) {
  Library library;
  library.writer().append_ops("mcp", "999999.jsonl",
                              {testing::make_set("mcp", 1, kStartMs - 10, 0, "item", "x", {{"title", std::string("x")}})});
  auto engine = library.open("mcp", 1);

  must(engine.commit(titled_ops({"a"})));
  must(engine.commit(titled_ops({"b"})));
  EXPECT_EQ(seqs_of(library.ops_in("mcp", "999999.jsonl")), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_TRUE(library.record("mcp").segments.empty());
}

TEST(Commit, AFailedAppendIsSealedAwayBeforeTheNextOne) {
  using Kept = std::function<std::size_t(std::string_view)>;
  struct Case {
    const char* name;
    Kept kept;
    std::uint64_t next_seq;  // numbering goes on after the complete lines that reached the file
  };
  const Case cases[] = {
      {"nothing reaches the file", [](std::string_view) { return std::size_t{0}; }, 2},
      {"half a line", [](std::string_view bytes) { return bytes.find('\n') / 2; }, 2},
      {"one line and a half",
       [](std::string_view bytes) {
         auto first = bytes.find('\n') + 1;
         return first + (bytes.size() - first) / 2;
       },
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library library;
    auto engine = library.open("mcp");
    must(engine.commit(titled_ops({"before"})));
    library.faults().appends_to_fail = 1;
    library.faults().bytes_before_failure = c.kept;

    auto failed = engine.commit(titled_ops({"lost", "lost too"}));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is<sync::StorageError>());
    must(engine.catch_up());  // the server catches up before every tool call
    EXPECT_FALSE(engine.cloned());
    must(engine.commit(titled_ops({"after"})));

    auto damaged = library.segment_bytes("mcp", "000001.jsonl");
    auto complete = damaged.substr(0, damaged.rfind('\n') + 1);
    EXPECT_EQ(library.record("mcp").segments.at("000001.jsonl"),
              (sync::SegmentSeal{.bytes = complete.size(), .sha256 = sync::sha256_hex(complete)}));
    EXPECT_EQ(seqs_of(library.ops_in("mcp", "000002.jsonl")), std::vector<std::uint64_t>{c.next_seq});
    EXPECT_FALSE(engine.cloned());
  }
}

TEST(Commit, RefusesToSealASegmentShorterThanWhatWasReadOfIt) {
  Library library;
  auto engine = library.open("mcp");
  must(engine.commit(titled_ops({"before"})));
  library.faults().appends_to_fail = 1;
  ASSERT_FALSE(engine.commit(titled_ops({"lost"})));
  library.writer().write_file("log/mcp/000001.jsonl", "");

  auto refused = engine.commit(titled_ops({"after"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "I/O error: log/mcp/000001.jsonl : plus court que la partie déjà lue");
  EXPECT_TRUE(library.record("mcp").segments.empty());
}

TEST(Commit, ALineOfAnotherWriterStopsEveryLaterCommitAndIsLeftAlone) {
  Library library;
  auto engine = library.open("mcp");
  must(engine.commit(titled_ops({"ours"})));
  library.writer().append_ops("mcp", "000001.jsonl",
                              {testing::make_set("mcp", 1, kStartMs, 0, "item", "x", {{"title", std::string("theirs")}})});
  auto before = library.segment_bytes("mcp", "000001.jsonl");

  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = engine.commit(titled_ops({"more"}));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<engine::DeviceCloned>());
  }
  EXPECT_TRUE(engine.cloned());
  EXPECT_EQ(library.segment_bytes("mcp", "000001.jsonl"), before);
}

// A sync service may put back an older copy of our current segment while we serve. Appending after
// it would glue our line to half of another and hide it from everyone: the segment is sealed at what
// it still holds, and what it lost is written again, unchanged, in the next segment.
TEST(Commit, AfterOurSegmentWasCutGoesOnInAFreshOneAndWritesAgainWhatItLost) {
  struct Case {
    const char* name;
    std::size_t kept_lines;  // of the three first written
    std::size_t extra_bytes;  // of the next line, left by the cut
    bool restarted;          // the lost lines were written by an earlier run
  };
  const Case cases[] = {
      {"emptied", 0, 0, false},
      {"cut after a line", 1, 0, false},
      {"cut inside a line", 1, 25, false},
      {"cut inside the first line", 0, 10, false},
      {"emptied, lines of an earlier run", 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library library;
    std::optional<engine::Engine> engine;
    engine.emplace(library.open("mcp"));
    must(engine->commit(titled_ops({"one"})));
    if (c.restarted) engine.emplace(library.open("mcp"));
    must(engine->commit(titled_ops({"two", "three"})));

    const std::string whole = library.segment_bytes("mcp", "000001.jsonl");
    std::size_t kept = 0;
    for (std::size_t i = 0; i < c.kept_lines; ++i) kept = whole.find('\n', kept) + 1;
    const std::string cut = whole.substr(0, kept + c.extra_bytes);
    library.writer().write_file("log/mcp/000001.jsonl", cut);

    must(engine->commit(titled_ops({"four"})));
    EXPECT_EQ(library.segment_bytes("mcp", "000001.jsonl"), cut) << "nothing appended after a cut";
    EXPECT_EQ(library.record("mcp").segments.at("000001.jsonl"),
              (sync::SegmentSeal{.bytes = kept, .sha256 = sync::sha256_hex(whole.substr(0, kept))}));
    std::vector<std::uint64_t> rewritten;
    for (std::uint64_t seq = c.kept_lines + 1; seq <= 4; ++seq) rewritten.push_back(seq);
    EXPECT_EQ(seqs_of(library.ops_in("mcp", "000002.jsonl")), rewritten);
    const auto lost = library.ops_in("mcp", "000002.jsonl");
    const auto before = sync::read_ops(whole).ops;
    for (std::size_t i = c.kept_lines; i < before.size(); ++i) EXPECT_EQ(lost[i - c.kept_lines], before[i]);

    auto report = must(engine->catch_up());
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0], (engine::Problem{engine::Problem::Kind::OwnSegmentCut, "log/mcp/000001.jsonl", kept, {}}));
    EXPECT_TRUE(must(engine->catch_up()).problems.empty());
    EXPECT_EQ(rows_of(library.open_read_only()), rows_of(*engine)) << "a fresh reader sees every acknowledged write";
    must(engine->commit(titled_ops({"five"})));
    EXPECT_EQ(seqs_of(library.ops_in("mcp", "000002.jsonl")).back(), 5u);
  }
}

TEST(Commit, NumberingAndClockGoOnAfterARestart) {
  Library library;
  {
    auto engine = library.open("mcp");
    must(engine.commit(titled_ops({"one", "two"})));
  }
  library.set_now(kStartMs - kDayMs);  // the wall clock was set back meanwhile
  auto engine = library.open("mcp");
  must(engine.commit(titled_ops({"three"})));

  auto ops = library.ops_in("mcp", "000001.jsonl");
  EXPECT_EQ(seqs_of(ops), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_GT(ops[2].hlc, ops[1].hlc);
}

// SQLite's hard heap limit makes the projection fail while the journal, outside SQLite, still works.
class HeapLimit {
 public:
  explicit HeapLimit(sqlite3_int64 headroom) { sqlite3_hard_heap_limit64(sqlite3_memory_used() + headroom); }
  ~HeapLimit() { sqlite3_hard_heap_limit64(0); }
};

TEST(Commit, LinesThatTheStoreFailedToTakeAreAppliedLaterAsOurOwn) {
  constexpr sqlite3_int64 kHeadroom = 64 * 1024;
  const std::string big_note(4 * kHeadroom, 'n');
  for (bool catch_up_first : {true, false}) {
    SCOPED_TRACE(catch_up_first ? "catch-up first" : "commit first");
    Library library;
    auto engine = library.open("mcp");
    must(engine.create_item(task("warm up")));
    if (sqlite3_memory_used() == 0) {
      GTEST_SKIP() << "SQLite keeps no memory statistics";
    }

    auto note = UnstampedOp{"item", model::ItemId::new_v7().text(), sync::Change::set({{"note", big_note}})};
    std::string item = note.entity_id;
    std::vector<UnstampedOp> ops;
    ops.push_back(std::move(note));
    std::expected<void, engine::EngineError> failed;
    {
      HeapLimit limit(kHeadroom);
      failed = engine.commit(std::move(ops));
    }
    ASSERT_FALSE(failed);
    ASSERT_TRUE(failed.error().is<store::StoreError>()) << failed.error().message();
    ASSERT_EQ(library.ops_in("mcp", "000001.jsonl").size(), 2u);

    if (catch_up_first) {
      EXPECT_FALSE(must(engine.catch_up()).cloned);
    }
    must(engine.commit(titled_ops({"after"})));
    EXPECT_FALSE(engine.cloned());
    EXPECT_EQ(item_of(engine, *model::ItemId::parse(item)).note, big_note);
    EXPECT_EQ(seqs_of(library.ops_in("mcp", "000001.jsonl")), (std::vector<std::uint64_t>{1, 2, 3}));
  }
}

}  // namespace
}  // namespace elvarin::engine_test
