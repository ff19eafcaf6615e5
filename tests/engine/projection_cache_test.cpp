// A start from the projection cache must be indistinguishable from a replay: the same projection, row
// for row, and the same report, whatever happened to the library since the cache was written.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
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

namespace fs = std::filesystem;
using sync::Fields;
using sync::Value;

constexpr std::uint64_t kNowMs = 1'800'000'000'000;
constexpr std::string_view kBuild = "test build";
constexpr std::string_view kWriter = "mine";
const std::vector<std::string> kDevices{"dev-a", "dev-b"};

class FixedClock final : public Clock {
 public:
  std::uint64_t now_ms() override { return kNowMs; }
};

std::string segment(int number) { return *sync::segment_name(static_cast<std::uint32_t>(number)); }

// Operations of a few devices on three shared items, so that later ones overwrite, tie with and lose
// to earlier ones.
class OpSource {
 public:
  explicit OpSource(std::uint64_t seed) : random_(seed) {}

  std::vector<sync::Op> ops(std::string_view device, int count) {
    std::vector<sync::Op> ops;
    for (int i = 0; i < count; ++i) {
      std::uint64_t& seq = seqs_[std::string(device)];
      ++seq;
      const std::uint64_t wall = 100 + static_cast<std::uint64_t>(pick(8));
      const auto counter = static_cast<std::uint32_t>(pick(2));
      if (pick(8) == 0) {
        ops.push_back(testing::make_delete(device, seq, wall, counter, "item", id()));
      } else {
        Fields fields{{pick(2) == 0 ? "title" : "note", Value(std::string(pick(2) == 0 ? "milk" : "tea"))}};
        if (pick(3) == 0) fields.insert_or_assign("planned_on", Value(std::string("2024-01-01")));
        if (pick(2) == 0) {  // a whole row, which views and search show
          fields.insert_or_assign("kind", Value(std::string("task")));
          fields.insert_or_assign("created_at", Value(std::int64_t{1}));
          fields.insert_or_assign("updated_at", Value(std::int64_t{pick(9)}));
        }
        ops.push_back(testing::make_set(device, seq, wall, counter, "item", id(), std::move(fields)));
      }
    }
    return ops;
  }

  int pick(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random_); }

 private:
  std::string id() { return "0190a000-0000-7000-8000-00000000000" + std::to_string(1 + pick(3)); }

  std::mt19937_64 random_;
  std::map<std::string, std::uint64_t> seqs_;
};

// A library and the cache of this machine beside it.
class Fixture {
 public:
  Fixture() : writer_(library_.path() / "library") {}

  const testing::LibraryWriter& writer() const { return writer_; }
  fs::path cache_file() const { return library_.path() / "cache" / "projection"; }
  ProjectionCache cache(std::string_view build = kBuild) const {
    return {cache_file(), std::string(build), writer_.root().string()};
  }

  // Opens as `device` (read-only when empty), with or without the cache, and writes the cache when
  // the opening offers one.
  Engine::Opened open(bool with_cache, std::string_view device = {}, std::string_view build = kBuild) const {
    auto store = store::Store::open_in_memory();
    if (!store) throw std::runtime_error(store.error().message());
    auto folder = std::make_unique<backends::LocalFolder>(writer_.root());
    EngineOptions options{.time = std::make_unique<FixedClock>()};
    if (with_cache) options.cache = this->cache(build);
    auto opened = device.empty() ? Engine::open_read_only(std::move(*store), std::move(folder), std::move(options))
                                 : Engine::open_as_writer(std::move(*store), std::move(folder), std::string(device),
                                                          std::move(options));
    if (!opened) throw std::runtime_error(opened.error().message());
    auto write = opened->engine.take_cache_write();
    wrote_ = write.has_value();
    if (write) {
      if (auto written = write->write(); !written) throw std::runtime_error(written.error());
    }
    return std::move(*opened);
  }
  // Whether the last opening offered a cache to write.
  bool wrote() const { return wrote_; }

 private:
  testing::TempDir library_;
  testing::LibraryWriter writer_;
  mutable bool wrote_ = false;
};

std::string describe(const SyncReport& report) {
  std::string text = std::to_string(report.counts.ops) + " ops, " + std::to_string(report.counts.applied + report.counts.stale) +
                     " applied or stale, " + std::to_string(report.counts.invalid) + " invalid, " +
                     std::to_string(report.counts.unrecognized) + " unrecognized, snapshot " +
                     report.snapshot.value_or("none") + (report.cloned ? ", cloned" : "");
  for (const auto& problem : report.problems) text += "\nproblem " + problem_text(problem);
  for (const auto& pending : report.pending) text += "\npending " + pending;
  return text;
}

// Every row, and what the store builds beside its rows for search.
std::string dump_of(const Engine& engine) {
  auto dump = engine.store().dump();
  if (!dump) throw std::runtime_error(dump.error().message());
  auto found = engine.store().search_items("tea", 100);
  if (!found) throw std::runtime_error(found.error().message());
  for (const auto& item : *found) *dump += "\nfound " + item.id.text();
  return *dump;
}

void write_library(const testing::LibraryWriter& writer, OpSource& source) {
  for (const std::string& device : kDevices) {
    for (int number = 1; number <= 1 + source.pick(3); ++number) {
      writer.append_ops(device, segment(number), source.ops(device, 1 + source.pick(8)));
    }
    if (source.pick(2) == 0) writer.seal_all_but_last(device);
  }
}

void write_snapshot(const testing::LibraryWriter& writer, OpSource& source, std::string_view name) {
  sync::Snapshot snapshot{.schema = 1, .author = "app", .created_ms = kNowMs, .covers = {}, .seqs = {}, .ops = {}};
  snapshot.ops = source.ops("app", 4);
  const std::string first = writer.read_file(testing::segment_path("dev-a", 1));
  snapshot.covers["dev-a"][segment(1)] = first.find('\n') + 1;
  writer.write_snapshot(name, snapshot);
}

// The device's greatest segment; the first when a change removed them all.
std::string last_segment(const testing::LibraryWriter& writer, std::string_view device) {
  const auto segments = writer.segments_of(device);
  return segments.empty() ? segment(1) : segments.back();
}

std::string last_segment_path(const testing::LibraryWriter& writer, std::string_view device) {
  return std::string(sync::kLogFolder) + "/" + std::string(device) + "/" + last_segment(writer, device);
}

// One thing that happens to a library between two starts.
using Change = std::function<void(const Fixture&, OpSource&)>;

void append_to_live_segments(const Fixture& fixture, OpSource& source) {
  for (const std::string& device : kDevices) {
    fixture.writer().append_ops(device, last_segment(fixture.writer(), device), source.ops(device, 1 + source.pick(4)));
  }
}

void add_device(const Fixture& fixture, OpSource& source) {
  const std::string device = "dev-new" + std::to_string(source.pick(1000));
  fixture.writer().append_ops(device, segment(1), source.ops(device, 3));
}

void add_snapshot(const Fixture& fixture, OpSource& source) {
  write_snapshot(fixture.writer(), source, "000" + std::to_string(source.pick(10)) + ".json.zst");
}

// Another copy of the segment, as a sync service delivers it after a conflict: the same operations
// with one title changed, so that the length may stay the same and only the digests tell.
void replace_segment(const Fixture& fixture, OpSource& source) {
  const std::string device = "dev-b";
  const std::string path = last_segment_path(fixture.writer(), device);
  if (!fixture.writer().exists(path)) return;
  auto read = sync::read_ops(fixture.writer().read_file(path));
  if (read.ops.empty()) return;
  auto& fields = read.ops[static_cast<std::size_t>(source.pick(static_cast<int>(read.ops.size())))].change.fields;
  fields.insert_or_assign("title", Value(std::string(source.pick(2) == 0 ? "milk" : "ink")));
  fixture.writer().write_file(path, "");
  fixture.writer().append_ops(device, last_segment(fixture.writer(), device), read.ops);
}

void cut_segment(const Fixture& fixture, OpSource&) {
  const std::string path = last_segment_path(fixture.writer(), "dev-a");
  if (!fixture.writer().exists(path)) return;
  std::string bytes = fixture.writer().read_file(path);
  bytes.resize(bytes.size() / 2);
  fixture.writer().write_file(path, bytes);
}

void remove_segment(const Fixture& fixture, OpSource&) {
  fs::remove(fixture.writer().root() / last_segment_path(fixture.writer(), "dev-b"));
}

void seal_segments(const Fixture& fixture, OpSource&) {
  for (const std::string& device : kDevices) fixture.writer().seal_all_but_last(device, kNowMs);
}

void start_new_segment(const Fixture& fixture, OpSource& source) {
  const auto number = sync::segment_number(last_segment(fixture.writer(), "dev-a"));
  fixture.writer().append_ops("dev-a", segment(static_cast<int>(*number) + 1), source.ops("dev-a", 2));
  fixture.writer().seal_all_but_last("dev-a", kNowMs);
}

// A record from another copy of the device, sealing its first segment after the first line only.
void shorten_a_seal(const Fixture& fixture, OpSource&) {
  const std::string path = testing::segment_path("dev-a", 1);
  if (!fixture.writer().exists(path)) return;
  const std::string bytes = fixture.writer().read_file(path);
  const auto first_line = bytes.find('\n') + 1;
  sync::DeviceInfo record{.device = "dev-a", .format = 1, .last_active_ms = kNowMs, .segments = {}};
  record.segments[segment(1)] = {.bytes = first_line, .archived = false,
                                 .sha256 = sync::sha256_hex(std::string_view(bytes).substr(0, first_line))};
  fixture.writer().write_device_record(record);
}

// A record sealing dev-b's greatest segment whole, with a digest that is not the file's.
void seal_with_a_wrong_digest(const Fixture& fixture, OpSource&) {
  const std::string last = last_segment(fixture.writer(), "dev-b");
  const std::string path = last_segment_path(fixture.writer(), "dev-b");
  if (!fixture.writer().exists(path)) return;
  sync::DeviceInfo record{.device = "dev-b", .format = 1, .last_active_ms = kNowMs, .segments = {}};
  record.segments[last] = {.bytes = fixture.writer().read_file(path).size(), .archived = false,
                           .sha256 = sync::sha256_hex("another copy")};
  fixture.writer().write_device_record(record);
}

// dev-a's record is lost, and its first segment comes back as another copy: nothing vouches for
// what was read of it under the old seal any more.
void lose_a_record(const Fixture& fixture, OpSource& source) {
  fs::remove(fixture.writer().root() / sync::kDevicesFolder / "dev-a.json");
  const std::string path = testing::segment_path("dev-a", 1);
  if (!fixture.writer().exists(path)) return;
  auto read = sync::read_ops(fixture.writer().read_file(path));
  if (read.ops.empty()) return;
  read.ops.front().change.fields.insert_or_assign("title", Value(std::string(source.pick(2) == 0 ? "milk" : "ink")));
  fixture.writer().write_file(path, "");
  fixture.writer().append_ops("dev-a", segment(1), read.ops);
}

void damage_a_line(const Fixture& fixture, OpSource&) {
  fixture.writer().append_raw(last_segment_path(fixture.writer(), "dev-a"), "{broken\n");
}

void leave_a_placeholder(const Fixture& fixture, OpSource&) {
  fixture.writer().place_placeholder(testing::icloud_placeholder("log/dev-b/000009.jsonl"));
}

void damage_the_cache(const Fixture& fixture, OpSource& source) {
  std::fstream file(fixture.cache_file(), std::ios::in | std::ios::out | std::ios::binary);
  const auto size = fs::file_size(fixture.cache_file());
  file.seekp(static_cast<std::streamoff>(static_cast<std::uint64_t>(source.pick(1 << 20)) % size));
  file.put('\x5a');
}

void cut_the_cache(const Fixture& fixture, OpSource& source) {
  fs::resize_file(fixture.cache_file(), fs::file_size(fixture.cache_file()) - 1 - source.pick(200));
}

void nothing(const Fixture&, OpSource&) {}

TEST(ProjectionCache, StartsAsIfTheLibraryHadBeenReplayed) {
  const std::vector<std::pair<std::string, Change>> changes{
      {"append", append_to_live_segments}, {"new device", add_device},      {"new snapshot", add_snapshot},
      {"replaced", replace_segment},       {"cut", cut_segment},            {"removed", remove_segment},
      {"sealed", seal_segments},           {"new segment", start_new_segment}, {"seal shortened", shorten_a_seal}, {"wrong seal", seal_with_a_wrong_digest}, {"record lost", lose_a_record}, {"broken line", damage_a_line},
      {"placeholder", leave_a_placeholder}, {"damaged cache", damage_the_cache}, {"cut cache", cut_the_cache},
      {"nothing", nothing}};
  std::map<CacheUse, int> uses;
  for (std::uint64_t seed = 1; seed <= 16; ++seed) {
    Fixture fixture;
    OpSource source(seed);
    write_library(fixture.writer(), source);
    if (source.pick(3) == 0) write_snapshot(fixture.writer(), source, "0001.json.zst");
    fixture.open(true);
    for (int round = 0; round < 8; ++round) {
      const auto& [name, change] = changes[static_cast<std::size_t>(source.pick(static_cast<int>(changes.size())))];
      if (fs::exists(fixture.cache_file()) || name.find("cache") == std::string::npos) {
        change(fixture, source);
      }
      const bool as_writer = source.pick(3) == 0;
      const std::string context = "seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", " + name +
                                  (as_writer ? ", writer" : ", read-only");

      // A writer changes the library as it opens (its record, seals): the replay to compare with reads
      // the library as the writer left it, and the writer's own projection was the one to build.
      const std::string_view build = source.pick(10) == 0 ? "another build" : kBuild;
      Engine::Opened warm = fixture.open(true, as_writer ? kWriter : "", build);
      Engine::Opened replayed = fixture.open(false);
      uses[warm.engine.cache_use()]++;
      ASSERT_EQ(dump_of(warm.engine), dump_of(replayed.engine)) << context;
      if (!as_writer) {
        EXPECT_EQ(describe(warm.report), describe(replayed.report)) << context;
      }
    }
  }
  EXPECT_GT(uses[CacheUse::Loaded], 0);
  EXPECT_GT(uses[CacheUse::Outdated], 0);
}

TEST(ProjectionCache, IsUsedOnlyWhileTheLibraryHoldsWhatItWasBuiltFrom) {
  struct Case {
    std::string name;
    Change change;
    CacheUse use;
    bool rewritten;  // the opening offers a new cache
  };
  const std::vector<Case> cases{
      {"nothing changed", nothing, CacheUse::Loaded, false},
      {"lines appended", append_to_live_segments, CacheUse::Loaded, true},
      {"a new device", add_device, CacheUse::Loaded, true},
      {"a placeholder", leave_a_placeholder, CacheUse::Loaded, false},
      {"a new snapshot", add_snapshot, CacheUse::Outdated, true},
      {"a segment replaced", replace_segment, CacheUse::Outdated, true},
      {"a segment cut", cut_segment, CacheUse::Outdated, true},
      {"a segment removed", remove_segment, CacheUse::Outdated, true},
      {"a seal shortened", shorten_a_seal, CacheUse::Outdated, true},
      {"the live segment sealed as it was read, a new one begun", start_new_segment, CacheUse::Loaded, true},
      {"a seal that the file does not match", seal_with_a_wrong_digest, CacheUse::Outdated, false},
      {"a broken line", damage_a_line, CacheUse::Outdated, false},
      {"a damaged cache", damage_the_cache, CacheUse::Unusable, true},
      {"a cut cache", cut_the_cache, CacheUse::Unusable, true},
  };
  for (const Case& c : cases) {
    Fixture fixture;
    OpSource source(7);
    for (const std::string& device : kDevices) {
      fixture.writer().append_ops(device, segment(1), source.ops(device, 4));
    }
    EXPECT_EQ(fixture.open(true).engine.cache_use(), CacheUse::Missing);
    ASSERT_TRUE(fixture.wrote());
    EXPECT_EQ(fs::status(fixture.cache_file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    c.change(fixture, source);
    EXPECT_EQ(fixture.open(true).engine.cache_use(), c.use) << c.name;
    EXPECT_EQ(fixture.wrote(), c.rewritten) << c.name;
  }
  Fixture fixture;
  fixture.open(true, {}, "another build");
  EXPECT_EQ(fixture.open(true).engine.cache_use(), CacheUse::Unusable) << "another build";
}

// The clock goes on from everything the cache holds: a write after a warm start wins over a change
// that another device stamped ahead of this machine's time.
TEST(ProjectionCache, WritesAfterAWarmStartAreNewerThanWhatTheCacheHolds) {
  Fixture fixture;
  const std::string id = "0190a000-0000-7000-8000-0000000000aa";
  const std::uint64_t ahead = kNowMs + 3'600'000;
  fixture.writer().append_ops("dev-a", segment(1),
                              {testing::make_set("dev-a", 1, ahead, 0, "item", id,
                                                 {{"kind", Value(std::string("task"))},
                                                  {"title", Value(std::string("theirs"))},
                                                  {"created_at", Value(std::int64_t{1})},
                                                  {"updated_at", Value(std::int64_t{1})}})});
  fixture.open(true);

  Engine::Opened warm = fixture.open(true, kWriter);
  ASSERT_EQ(warm.engine.cache_use(), CacheUse::Loaded);
  auto item = model::ItemId::parse(id);
  ASSERT_TRUE(item);
  ASSERT_TRUE(warm.engine.update_item(*item, ItemPatch().title("ours")));
  auto read = warm.engine.store().get_item(*item);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->title, "ours");
}

// A sync service may put back an older copy of our current segment; the lines it lost are written
// again from what the engine read of the segment, which a warm start holds too.
TEST(ProjectionCache, AWriterStartedFromTheCacheWritesAgainWhatACutOfItsSegmentLost) {
  Fixture fixture;
  {
    Engine::Opened first = fixture.open(true, kWriter);
    for (const char* title : {"one", "two", "three"}) {
      NewItem item;
      item.title = title;
      ASSERT_TRUE(first.engine.create_item(item));
    }
  }
  fixture.open(true, kWriter);  // catches up on the three lines and keeps them in the cache
  Engine::Opened warm = fixture.open(true, kWriter);
  ASSERT_EQ(warm.engine.cache_use(), CacheUse::Loaded);

  const std::string path = testing::segment_path(kWriter, 1);
  const std::string whole = fixture.writer().read_file(path);
  fixture.writer().write_file(path, whole.substr(0, whole.find('\n') + 1));
  NewItem four;
  four.title = "four";
  ASSERT_TRUE(warm.engine.create_item(four));

  std::vector<std::uint64_t> rewritten;
  for (const auto& op : sync::read_ops(fixture.writer().read_file(testing::segment_path(kWriter, 2))).ops) {
    rewritten.push_back(op.seq);
  }
  EXPECT_EQ(rewritten, (std::vector<std::uint64_t>{2, 3, 4}));
}

}  // namespace
}  // namespace elvarin::engine
