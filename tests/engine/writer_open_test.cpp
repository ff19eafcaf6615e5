#include <gtest/gtest.h>

#include <filesystem>

#include "tests/engine/engine_harness.hpp"
#include "tests/support/files.hpp"

namespace elvarin::engine_test {
namespace {

sync::Op titled(std::string_view device, std::uint64_t seq) {
  return testing::make_set(device, seq, kStartMs - 1000 + seq, 0, "item", model::ItemId::new_v7().text(),
                           {{"title", std::string("t")}});
}

// Where the next commit of the engine lands: the newest segment, if that is where it went.
std::string segment_of_next_commit(Library& library, engine::Engine& engine) {
  auto id = must(engine.create_item(task("probe")));
  auto newest = library.writer().segments_of(engine.device()).back();
  auto ops = library.ops_in(engine.device(), newest);
  return !ops.empty() && ops.back().entity_id == id.text() ? newest : "";
}

TEST(WriterOpen, OnAnEmptyFolderWritesAFreshRecordAndNoJournal) {
  Library library;
  auto opened = must(library.try_open("mcp"));

  EXPECT_EQ(opened.report.counts.ops, 0u);
  EXPECT_EQ(library.record("mcp"), (sync::DeviceInfo{"mcp", 1, library.now(), {}}));
  EXPECT_FALSE(library.writer().exists("log/mcp"));
  EXPECT_EQ(segment_of_next_commit(library, opened.engine), "000001.jsonl");
}

TEST(WriterOpen, SealsEarlierUnsealedSegmentsUpToTheirLastCompleteLine) {
  Library library;
  const auto& writer = library.writer();
  writer.append_ops("mcp", "000001.jsonl", {titled("mcp", 1)});
  writer.append_ops("mcp", "000002.jsonl", {titled("mcp", 2)});
  auto complete = library.segment_bytes("mcp", "000002.jsonl");
  writer.append_raw("log/mcp/000002.jsonl", "{\"id\":\"mcp-3\",");
  writer.append_ops("mcp", "000003.jsonl", {titled("mcp", 4)});

  auto opened = must(library.try_open("mcp"));
  auto seals = library.record("mcp").segments;
  ASSERT_EQ(seals.size(), 2u);
  EXPECT_EQ(seals.at("000001.jsonl"), writer.seal_of("mcp", "000001.jsonl"));
  EXPECT_EQ(seals.at("000002.jsonl"), (sync::SegmentSeal{.bytes = complete.size(), .sha256 = sync::sha256_hex(complete)}));
  EXPECT_EQ(opened.report.counts.ops, 3u);
  EXPECT_FALSE(opened.engine.cloned());
  EXPECT_EQ(segment_of_next_commit(library, opened.engine), "000003.jsonl");
}

TEST(WriterOpen, StartsTheNextSegmentWhenTheGreatestIsSealed) {
  Library library;
  for (auto name : {"000001.jsonl", "000002.jsonl", "000003.jsonl"}) {
    library.writer().append_ops("mcp", name, {titled("mcp", sync::segment_number(name).value())});
  }
  sync::DeviceInfo info{"mcp", 1, library.now(), {}};
  for (const auto& name : library.writer().segments_of("mcp")) {
    info.segments.emplace(name, library.writer().seal_of("mcp", name));
  }
  library.writer().write_device_record(info);

  auto engine = library.open("mcp");
  EXPECT_EQ(segment_of_next_commit(library, engine), "000004.jsonl");
}

TEST(WriterOpen, RewritesTheRecordOnlyWhenChangedOrOnceADay) {
  Library library;
  library.open("mcp");
  library.advance(kDayMs);
  library.open("mcp");
  EXPECT_EQ(library.writes_to("devices/mcp.json"), 1u);
  library.advance(1);
  library.open("mcp");
  EXPECT_EQ(library.writes_to("devices/mcp.json"), 2u);
  EXPECT_EQ(library.record("mcp").last_active_ms, library.now());
}

TEST(WriterOpen, ReplacesARecordThatNamesAnotherDevice) {
  Library library;
  library.writer().write_file("devices/mcp.json", sync::write_device_info({"other", 1, 5, {}}));
  library.open("mcp");
  EXPECT_EQ(library.record("mcp"), (sync::DeviceInfo{"mcp", 1, library.now(), {}}));
}

TEST(WriterOpen, RefusesAnInvalidDeviceNameBeforeTouchingAnything) {
  const std::string cases[] = {std::string(65, 'a'), "", "mcp.local", "my mac", "caf\xc3\xa9", "a/b"};
  for (const auto& name : cases) {
    SCOPED_TRACE(name);
    Library library;
    auto refused = library.try_open(name);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<engine::InvalidDevice>());
    EXPECT_EQ(refused.error().message(), "invalid device name: \"" + name + "\"");
    EXPECT_TRUE(library.faults().writes.empty());
  }
  Library library;
  EXPECT_TRUE(library.try_open(std::string(64, 'a')));
  EXPECT_TRUE(library.try_open("Mcp_host-2"));
}

// Half a line can never be appended to, so the device goes on in a fresh segment sealed at its last
// complete line; a complete line that cannot be read is passed like any other, and the segment stays.
TEST(WriterOpen, GoesOnInAFreshSegmentOnlyAfterHalfALine) {
  struct Case {
    const char* name;
    std::string tail;
    std::size_t problems;
    bool sealed;
    const char* next_segment;
  };
  const Case cases[] = {
      {"half a line from a crash", "{\"id\":\"mcp-2\",\"dev", 0, true, "000002.jsonl"},
      {"an unreadable line", "not json\n", 1, false, "000001.jsonl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library library;
    library.writer().append_ops("mcp", "000001.jsonl", {titled("mcp", 1)});
    auto readable = library.segment_bytes("mcp", "000001.jsonl");
    library.writer().append_raw("log/mcp/000001.jsonl", c.tail);

    auto opened = must(library.try_open("mcp"));
    EXPECT_EQ(opened.report.problems.size(), c.problems);
    EXPECT_EQ(opened.report.counts.ops, 1u);
    if (c.sealed) {
      EXPECT_EQ(library.record("mcp").segments.at("000001.jsonl"),
                (sync::SegmentSeal{.bytes = readable.size(), .sha256 = sync::sha256_hex(readable)}));
    } else {
      EXPECT_FALSE(library.record("mcp").segments.contains("000001.jsonl"));
    }
    EXPECT_EQ(segment_of_next_commit(library, opened.engine), c.next_segment);
  }
}

// Another person sharing the folder could link our journal folder to a place of their choosing: the
// writer's opening fails there rather than append to it, and a reader names the link and goes on.
TEST(WriterOpen, NeverWritesThroughAJournalFolderLinkedOutOfTheLibrary) {
  Library library;
  testing::TempDir outside;
  std::filesystem::create_directories(library.writer().root() / "log");
  std::filesystem::create_directory_symlink(outside.path(), library.writer().root() / "log" / "mcp");

  auto refused = library.try_open("mcp");
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(refused.error().is<sync::StorageError>()) << refused.error().message();
  EXPECT_EQ(std::get<sync::StorageError>(refused.error().reason).kind, sync::StorageError::Kind::OutsideLibrary);
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));

  auto read = must(library.try_open_read_only());
  ASSERT_EQ(read.report.problems.size(), 1u);
  EXPECT_EQ(read.report.problems[0], (engine::Problem{engine::Problem::Kind::OutsideLibrary, "log/mcp", 0, {}}));
}

TEST(WriterOpen, FailsWhenTheLastSegmentNumberWouldHaveToBeSealed) {
  struct Case {
    const char* name;
    bool sealed;
    std::string tail;
  };
  const Case cases[] = {{"sealed in the record", true, ""}, {"half a line at its end", false, "{\"id\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library library;
    library.writer().append_ops("mcp", "999999.jsonl", {titled("mcp", 1)});
    library.writer().append_raw("log/mcp/999999.jsonl", c.tail);
    if (c.sealed) {
      library.writer().write_device_record(
          {"mcp", 1, library.now(), {{"999999.jsonl", library.writer().seal_of("mcp", "999999.jsonl")}}});
    }

    auto refused = library.try_open("mcp");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "I/O error: log/mcp/999999.jsonl : journal has reached its last segment number");
  }
}

}  // namespace
}  // namespace elvarin::engine_test
