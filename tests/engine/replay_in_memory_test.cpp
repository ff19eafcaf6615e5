// Opening a library resolves its operations in memory and writes each row once. Opened with a store
// that applies every operation on its own, the same library must give the same projection, row for
// row, and the same report, at opening and at the catch-ups after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "backends/local_folder.hpp"
#include "engine/engine.hpp"
#include "tests/support/library_writer.hpp"

namespace elvarin::engine {
namespace {

using sync::Fields;
using sync::Value;

constexpr int kSeeds = 12;
constexpr std::uint64_t kNowMs = 1'800'000'000'000;
const std::vector<std::string> kDevices{"dev-a", "dev-ab", "dev-b"};
constexpr std::string_view kOwnDevice = "mine";

class FixedClock final : public Clock {
 public:
  std::uint64_t now_ms() override { return kNowMs; }
};

// Operations of several devices on a few shared entities: clocks that tie on (wall_ms, counter)
// across devices, deletes before and after sets, links on and off, values that do not fit and names
// that no entity or column has.
class OpSource {
 public:
  explicit OpSource(std::uint64_t seed) : random_(seed) {}

  std::vector<sync::Op> ops(std::string_view device, int count) {
    std::vector<sync::Op> ops;
    for (int i = 0; i < count; ++i) ops.push_back(op(device));
    return ops;
  }

  int pick(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random_); }

 private:
  sync::Op op(std::string_view device) {
    std::uint64_t& seq = seqs_[std::string(device)];
    ++seq;
    const std::uint64_t wall = 100 + static_cast<std::uint64_t>(pick(6));
    const auto counter = static_cast<std::uint32_t>(pick(2));
    switch (pick(10)) {
      case 0: return testing::make_delete(device, seq, wall, counter, pick(3) == 0 ? "step" : "item", id());
      case 1:
        return testing::make_set(device, seq, wall, counter, pick(2) == 0 ? "item_label" : "domain_label",
                                 pick(5) == 0 ? "no-colon" : id() + ":" + id(), {{"on", link_value()}});
      case 2: return testing::make_set(device, seq, wall, counter, "reminder", id(), {{"title", title()}});
      default: return testing::make_set(device, seq, wall, counter, "item", id(), item_fields());
    }
  }

  Fields item_fields() {
    Fields fields;
    for (int i = 0, count = 1 + pick(4); i < count; ++i) {
      switch (pick(7)) {
        case 0: fields.insert_or_assign("title", title()); break;
        case 1: fields.insert_or_assign("kind", Value(std::string(pick(4) == 0 ? "note" : "task"))); break;
        case 2:
          fields.insert_or_assign("planned_on", Value(std::string(pick(3) == 0 ? "2023-02-30" : "2024-01-01")));
          break;
        case 3: fields.insert_or_assign("binned", pick(2) == 0); break;
        case 4: fields.insert_or_assign("created_at", Value(std::int64_t{pick(50)})); break;
        case 5: fields.insert_or_assign("priority", Value(std::int64_t{1})); break;
        default: fields.insert_or_assign("note", title());
      }
    }
    return fields;
  }

  Value link_value() { return pick(5) == 0 ? Value(std::int64_t{1}) : Value(pick(2) == 0); }
  Value title() { return std::string(pick(2) == 0 ? "milk" : "tea"); }
  std::string id() {
    static const std::vector<std::string> ids{"0190a000-0000-7000-8000-000000000001",
                                              "0190a000-0000-7000-8000-000000000002",
                                              "0190a000-0000-7000-8000-000000000003"};
    return ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))];
  }

  std::mt19937_64 random_;
  std::map<std::string, std::uint64_t> seqs_;
};

std::string segment(int number) { return *sync::segment_name(static_cast<std::uint32_t>(number)); }

// Every reader must skip the same lines: a broken one mid-segment hides nothing after it.
void append_broken_line_now_and_then(const testing::LibraryWriter& writer, OpSource& source, const std::string& device,
                                     int number) {
  static const std::string kBroken[] = {"{broken\n", "[]\n", "{\"id\":\"x\",\"seq\":-1}\n"};
  if (source.pick(3) == 0) writer.append_raw(testing::segment_path(device, static_cast<std::uint32_t>(number)),
                                             kBroken[source.pick(3)]);
}

// Journals of every device cut into segments, the older ones sealed in the device's record, now and
// then a snapshot covering the first segment of a device, broken lines between readable ones, and a
// segment holding only an unreadable line.
void write_library(const testing::LibraryWriter& writer, OpSource& source) {
  for (const std::string& device : kDevices) {
    const int segments = 1 + source.pick(3);
    for (int number = 1; number <= segments; ++number) {
      writer.append_ops(device, segment(number), source.ops(device, 1 + source.pick(12)));
      append_broken_line_now_and_then(writer, source, device, number);
      writer.append_ops(device, segment(number), source.ops(device, source.pick(4)));
    }
    if (source.pick(3) != 0) writer.seal_all_but_last(device);
  }
  writer.append_ops(kOwnDevice, segment(1), source.ops(kOwnDevice, 4));
  if (source.pick(4) == 0) writer.append_raw(testing::segment_path("dev-b", 9), "{broken\n");
  if (source.pick(2) == 0) {
    sync::Snapshot snapshot{.schema = 1, .author = "app", .created_ms = kNowMs, .covers = {}, .seqs = {}, .ops = {}};
    snapshot.ops = source.ops("dev-a", 6);
    const std::string first = writer.read_file(testing::segment_path("dev-a", 1));
    snapshot.covers["dev-a"][segment(1)] = first.find('\n') + 1;
    snapshot.seqs["dev-a"] = 1;
    writer.write_snapshot("0001.json.zst", snapshot);
  }
}

void append_more(const testing::LibraryWriter& writer, OpSource& source) {
  for (const std::string& device : kDevices) {
    const auto segments = writer.segments_of(device);
    writer.append_ops(device, segments.back(), source.ops(device, 1 + source.pick(6)));
    append_broken_line_now_and_then(writer, source, device, static_cast<int>(segments.size()));
    writer.append_ops(device, segments.back(), source.ops(device, source.pick(3)));
  }
}

store::Store fresh_store(bool in_memory) {
  auto store = store::Store::open_in_memory({.replay_in_memory = in_memory});
  if (!store) throw std::runtime_error(store.error().message());
  return std::move(*store);
}

Engine::Opened open(const testing::LibraryWriter& writer, bool in_memory, bool as_writer) {
  auto folder = std::make_unique<backends::LocalFolder>(writer.root());
  auto opened = as_writer
                    ? Engine::open_as_writer(fresh_store(in_memory), std::move(folder), std::string(kOwnDevice),
                                             {.time = std::make_unique<FixedClock>()})
                    : Engine::open_read_only(fresh_store(in_memory), std::move(folder), {.time = std::make_unique<FixedClock>()});
  if (!opened) throw std::runtime_error(opened.error().message());
  return std::move(*opened);
}

std::string describe(const SyncReport& report) {
  std::string text = std::to_string(report.counts.ops) + " ops, " + std::to_string(report.counts.applied) + " applied, " +
                     std::to_string(report.counts.stale) + " stale, " + std::to_string(report.counts.invalid) + " invalid, " +
                     std::to_string(report.counts.unrecognized) + " unrecognized, snapshot " +
                     report.snapshot.value_or("none") + (report.cloned ? ", cloned" : "");
  for (const auto& problem : report.problems) text += "\nproblem " + problem_text(problem);
  for (const auto& pending : report.pending) text += "\npending " + pending;
  return text;
}

std::string dump_of(const Engine& engine) {
  auto dump = engine.store().dump();
  if (!dump) throw std::runtime_error(dump.error().message());
  return *dump;
}

TEST(OpeningInMemory, GivesTheProjectionAndReportOfOneOperationAtATime) {
  std::uint64_t stale = 0;
  std::size_t broken_lines = 0;
  for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
    for (bool as_writer : {false, true}) {
      testing::TempDir dir;
      testing::LibraryWriter writer(dir.path());
      OpSource source(seed);
      write_library(writer, source);
      const std::string context = "seed " + std::to_string(seed) + (as_writer ? ", writer" : ", read-only");

      Engine::Opened expected = open(writer, false, as_writer);
      Engine::Opened actual = open(writer, true, as_writer);
      ASSERT_EQ(dump_of(actual.engine), dump_of(expected.engine)) << context;
      EXPECT_EQ(describe(actual.report), describe(expected.report)) << context;
      stale += expected.report.counts.stale;
      broken_lines += expected.report.problems.size();

      append_more(writer, source);
      auto expected_later = expected.engine.catch_up();
      auto actual_later = actual.engine.catch_up();
      ASSERT_TRUE(expected_later.has_value() && actual_later.has_value()) << context;
      EXPECT_EQ(dump_of(actual.engine), dump_of(expected.engine)) << context << ", later";
      EXPECT_EQ(describe(*actual_later), describe(*expected_later)) << context << ", later";
    }
  }
  EXPECT_GT(stale, 0u);
  EXPECT_GT(broken_lines, 0u) << "the libraries hold broken lines to skip";
}

}  // namespace
}  // namespace elvarin::engine
