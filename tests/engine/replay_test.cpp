#include <gtest/gtest.h>

#include "tests/engine/engine_harness.hpp"
#include "tests/support/fixture_library.hpp"

namespace elvarin::engine_test {
namespace {

using engine::ItemPatch;

// A small segment limit makes the writer seal and roll over several times on the way.
constexpr std::uint64_t kSmallSegment = 700;

engine::NewItem task_in(const model::ItemId& project, std::string title) {
  auto item = task(std::move(title));
  item.plan_id = project;
  return item;
}

TEST(Replay, WhatTwoEnginesAndTheAppWroteReplaysToTheSameProjection) {
  Library library;
  testing::DeviceJournal phone("app-phone", kStartMs - 60'000);
  testing::LibraryFixture app(phone);
  auto home = app.area("Home");
  auto move = app.project({.title = "Move", .stage = model::Stage::Ready, .area = home});
  auto boxes = app.task({.title = "Boxes", .plan = move});
  library.writer().append_ops("app-phone", "000001.jsonl", phone.take());

  auto a = library.open("mcp-a", kSmallSegment);
  auto b = library.open("mcp-b");
  must(a.complete(boxes));
  auto call = must(a.create_item(task_in(move, "Call the movers")));
  must(b.catch_up());
  library.advance(10);
  must(b.update_item(call, ItemPatch().title("Call the movers today").due_on(testing::day("2025-07-01"))));

  // The phone edits the same item concurrently, then the app writes a snapshot of its own journal.
  phone.advance(5);
  app.update(call, {{"title", std::string("Call movers")}});
  app.tag(boxes, app.label("Errand"));
  library.writer().append_ops("app-phone", "000001.jsonl", phone.take());
  auto phone_journal = library.ops_in("app-phone", "000001.jsonl");
  library.writer().write_snapshot(
      "0001.json.zst",
      sync::Snapshot{.schema = 1,
                     .author = "app-phone",
                     .created_ms = phone.now_ms(),
                     .covers = {{"app-phone", {{"000001.jsonl", library.segment_bytes("app-phone", "000001.jsonl").size()}}}},
                     .seqs = {{"app-phone", phone.last_seq()}},
                     .ops = phone_journal});
  app.trash(move);
  // A line the phone's sync service broke, between readable ones: every reader skips it alike.
  library.writer().append_raw("log/app-phone/000001.jsonl", "{\"id\":\"app-phone-99\",\"dev\n");
  library.writer().append_ops("app-phone", "000001.jsonl", phone.take());

  for (int round = 0; round < 4; ++round) {
    library.advance(1000);
    must(a.catch_up());
    must(a.create_item(task_in(move, "Label box " + std::to_string(round))));
    must(b.catch_up());
    must(b.update_item(boxes, ItemPatch().note("round " + std::to_string(round))));
  }
  must(a.reopen(boxes));
  must(a.catch_up());
  must(b.catch_up());

  EXPECT_GE(library.record("mcp-a").segments.size(), 2u);
  auto fresh = library.open_read_only();
  EXPECT_EQ(dump_of(fresh), dump_of(a));
  EXPECT_EQ(dump_of(fresh), dump_of(b));
  EXPECT_FALSE(a.cloned() || b.cloned());
}

}  // namespace
}  // namespace elvarin::engine_test
