// Journal files as a file-sync service delivers them: cut at any byte of their last lines, completed
// later. A catch-up never fails on a cut file, never applies part of a line, and applies each line once
// it has arrived whole.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "backends/local_folder.hpp"
#include "engine/engine.hpp"
#include "tests/support/fixture_library.hpp"
#include "tests/support/library_writer.hpp"

namespace elvarin::partial_delivery_test {
namespace {

constexpr std::string_view kPhone = "app-phone";
constexpr std::uint64_t kStartMs = 1'750'000'000'000;
// The last lines of a live segment, whose every byte offset is a cut point; earlier lines are always
// there whole. A sealed segment is read whole or not at all, so its last line is enough.
constexpr std::size_t kLiveCutLines = 3;
constexpr std::size_t kSealedCutLines = 1;

template <class T, class E>
T must(std::expected<T, E> result) {
  if (!result) throw std::runtime_error(result.error().message());
  return std::move(*result);
}

// A read-only engine on the folder as it is now.
engine::Engine::Opened open_read_only(const std::filesystem::path& folder) {
  return must(engine::Engine::open_read_only(must(store::Store::open_in_memory()),
                                             std::make_unique<backends::LocalFolder>(folder)));
}

std::string dump_of(const engine::Engine& engine) { return must(engine.store().dump()); }

// What the phone wrote: lines of every entity, with escaped line feeds, tabs and multi-byte characters
// in the last ones, so that cuts fall inside escapes and inside characters.
std::vector<sync::Op> phone_history() {
  testing::DeviceJournal phone(std::string(kPhone), kStartMs);
  testing::LibraryFixture app(phone, testing::fixed_ids(7));
  auto home = app.area("Maison");
  auto move = app.project({.title = "Déménagement", .stage = model::Stage::Ready, .area = home});
  auto boxes = app.task({.title = "Cartons", .plan = move, .planned_on = testing::day("2026-12-21")});
  app.tag(boxes, app.label("Courses"));
  phone.advance(1000);
  app.step(boxes, "Scotch 📦");
  app.update(boxes, {{"note", std::string("ligne 1\nligne 2\t« fin »")}});
  app.complete(boxes);
  return phone.take();
}

// The phone's journal encoded as one segment, with where each line ends.
struct Segment {
  std::string bytes;
  std::vector<std::size_t> line_ends;  // offset just after each line feed

  explicit Segment(const std::vector<sync::Op>& ops) {
    for (const auto& op : ops) {
      bytes += sync::encode_op(op).value();
      line_ends.push_back(bytes.size());
    }
  }
  std::size_t lines() const { return line_ends.size(); }
  // Where the last `count` lines begin.
  std::size_t start_of_last(std::size_t count) const { return line_ends[lines() - count - 1]; }
  // How many lines lie whole in the first `length` bytes.
  std::size_t complete_in(std::size_t length) const {
    std::size_t count = 0;
    while (count < lines() && line_ends[count] <= length) ++count;
    return count;
  }
  std::string first_lines(std::size_t count) const { return bytes.substr(0, count == 0 ? 0 : line_ends[count - 1]); }
};

std::string cut_label(std::size_t cut, const Segment& segment) {
  return "cut at byte " + std::to_string(cut) + " of " + std::to_string(segment.bytes.size());
}

class PartialDelivery : public ::testing::Test {
 protected:
  const std::string path = testing::segment_path(kPhone, 1);
  const Segment segment{phone_history()};

  // The projection of a library holding exactly the first `count` lines, as the cut must leave it.
  std::string projection_of_first_lines(std::size_t count) const {
    testing::TempDir dir;
    testing::LibraryWriter(dir.path()).write_file(path, segment.first_lines(count));
    return dump_of(open_read_only(dir.path()).engine);
  }
};

TEST_F(PartialDelivery, OpeningOnALiveSegmentCutAnywhereAppliesItsWholeLinesOnly) {
  std::vector<std::string> expected;
  for (std::size_t count = 0; count <= segment.lines(); ++count) expected.push_back(projection_of_first_lines(count));

  for (std::size_t cut = segment.start_of_last(kLiveCutLines); cut <= segment.bytes.size(); ++cut) {
    SCOPED_TRACE(cut_label(cut, segment));
    testing::TempDir dir;
    testing::LibraryWriter writer(dir.path());
    writer.write_file(path, segment.bytes.substr(0, cut));
    const std::size_t whole = segment.complete_in(cut);

    auto opened = open_read_only(dir.path());
    EXPECT_TRUE(opened.report.problems.empty()) << engine::problem_text(opened.report.problems.front());
    EXPECT_TRUE(opened.report.pending.empty());
    EXPECT_EQ(opened.report.counts.ops, whole);
    EXPECT_EQ(dump_of(opened.engine), expected[whole]);

    writer.append_raw(path, std::string_view(segment.bytes).substr(cut));
    auto rest = must(opened.engine.catch_up());
    EXPECT_TRUE(rest.problems.empty());
    EXPECT_EQ(rest.counts.ops, segment.lines() - whole);  // each line handed to the store exactly once
    EXPECT_EQ(dump_of(opened.engine), expected.back());
  }
}

TEST_F(PartialDelivery, ALiveSegmentArrivingByteByByteIsAppliedLineByLine) {
  testing::TempDir dir;
  testing::LibraryWriter writer(dir.path());
  const std::size_t start = segment.start_of_last(kLiveCutLines);
  writer.write_file(path, segment.bytes.substr(0, start));
  auto opened = open_read_only(dir.path());
  std::size_t applied = opened.report.counts.ops;

  for (std::size_t length = start + 1; length <= segment.bytes.size(); ++length) {
    SCOPED_TRACE(cut_label(length, segment));
    writer.append_raw(path, std::string_view(segment.bytes).substr(length - 1, 1));
    auto report = must(opened.engine.catch_up());
    EXPECT_TRUE(report.problems.empty());
    applied += report.counts.ops;
    EXPECT_EQ(applied, segment.complete_in(length));
  }
  EXPECT_EQ(dump_of(opened.engine), projection_of_first_lines(segment.lines()));
}

// A broken line in the middle of a segment, delivered byte by byte like the rest: each reader skips it
// exactly once, when its line feed arrives, and ends with every other line applied, as a reader that
// found the segment whole does.
TEST_F(PartialDelivery, ABrokenLineArrivingByteByByteIsSkippedOnceAndTheLinesAfterItApplied) {
  const std::size_t broken = segment.lines() - kLiveCutLines + 1;  // among the lines that arrive by bytes
  const std::size_t broken_start = segment.line_ends[broken - 1];
  const std::string spoiled = segment.bytes.substr(0, broken_start) + "{\"id\":\"app-phone-x\",\"seq\":\n" +
                              segment.bytes.substr(segment.line_ends[broken]);
  std::string without_broken;
  {
    testing::TempDir dir;
    testing::LibraryWriter(dir.path())
        .write_file(path, segment.bytes.substr(0, broken_start) + segment.bytes.substr(segment.line_ends[broken]));
    without_broken = dump_of(open_read_only(dir.path()).engine);
  }
  testing::TempDir whole_dir;
  testing::LibraryWriter(whole_dir.path()).write_file(path, spoiled);
  auto whole = open_read_only(whole_dir.path());
  ASSERT_EQ(whole.report.problems.size(), 1u);
  EXPECT_EQ(whole.report.problems[0].offset, broken_start);
  auto without_cursors = [](std::string dump) {
    const auto cursors = dump.find("FROM sync_cursor");
    return dump.erase(cursors, dump.find("FROM local_state") - cursors);
  };
  EXPECT_EQ(without_cursors(dump_of(whole.engine)), without_cursors(without_broken));

  testing::TempDir dir;
  testing::LibraryWriter writer(dir.path());
  const std::size_t start = segment.start_of_last(kLiveCutLines);
  writer.write_file(path, spoiled.substr(0, start));
  auto opened = open_read_only(dir.path());
  std::vector<engine::Problem> problems = opened.report.problems;
  std::uint64_t applied = opened.report.counts.ops;
  for (std::size_t length = start + 1; length <= spoiled.size(); ++length) {
    writer.append_raw(path, std::string_view(spoiled).substr(length - 1, 1));
    auto report = must(opened.engine.catch_up());
    problems.insert(problems.end(), report.problems.begin(), report.problems.end());
    applied += report.counts.ops;
  }
  EXPECT_EQ(problems, whole.report.problems);
  EXPECT_EQ(applied, segment.lines() - 1);
  EXPECT_EQ(dump_of(opened.engine), dump_of(whole.engine));
}

TEST_F(PartialDelivery, ASealedSegmentCutAnywhereWaitsUntilItHasArrivedWhole) {
  // The phone sealed its first segment and went on in a second one, which has arrived whole.
  const std::string second = testing::segment_path(kPhone, 2);
  const std::string later = sync::encode_op(testing::make_set(kPhone, segment.lines() + 1, kStartMs + 5000, 0, "label",
                                                              "0190a2b4-0000-7000-8000-0000000000aa",
                                                              {{"title", std::string("Plus tard")}}))
                                .value();
  auto lay_out = [&](const testing::LibraryWriter& writer, std::string_view first) {
    writer.write_file(path, segment.bytes);
    writer.write_file(second, later);
    writer.seal_all_but_last(kPhone);  // seals the whole first segment
    writer.write_file(path, first);
  };
  std::string without_first;
  std::string whole;
  {
    testing::TempDir dir;
    testing::LibraryWriter writer(dir.path());
    lay_out(writer, segment.bytes);
    whole = dump_of(open_read_only(dir.path()).engine);
    std::filesystem::remove(dir.path() / path);
    without_first = dump_of(open_read_only(dir.path()).engine);
  }

  for (std::size_t cut = segment.start_of_last(kSealedCutLines); cut < segment.bytes.size(); ++cut) {
    SCOPED_TRACE(cut_label(cut, segment));
    testing::TempDir dir;
    testing::LibraryWriter writer(dir.path());
    lay_out(writer, std::string_view(segment.bytes).substr(0, cut));

    auto opened = open_read_only(dir.path());
    EXPECT_TRUE(opened.report.problems.empty());
    EXPECT_EQ(opened.report.pending, std::vector<std::string>{path});
    EXPECT_EQ(opened.report.counts.ops, 1u);  // the second segment only: a sealed one is read whole or not at all
    EXPECT_EQ(dump_of(opened.engine), without_first);

    writer.append_raw(path, std::string_view(segment.bytes).substr(cut));
    auto arrived = must(opened.engine.catch_up());
    EXPECT_TRUE(arrived.problems.empty());
    EXPECT_TRUE(arrived.pending.empty());
    EXPECT_EQ(arrived.counts.ops, segment.lines());
    EXPECT_EQ(dump_of(opened.engine), whole);
  }
}

}  // namespace
}  // namespace elvarin::partial_delivery_test
