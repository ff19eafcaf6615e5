// A start from the projection cache must be indistinguishable from a replay: the same projection, row
// for row, and the same report, whatever happened to the library since the cache was written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "backends/local_folder.hpp"
#include "engine/engine.hpp"
#include "platform/process.hpp"
#include "tests/support/library_writer.hpp"

namespace elvarin::engine {
namespace {

namespace fs = std::filesystem;
using sync::Fields;
using sync::Value;

constexpr std::uint64_t kNowMs = 1'800'000'000'000;
constexpr std::uint64_t kDayMs = 86'400'000;
constexpr std::string_view kBuild = "test build";
constexpr std::string_view kSameSizeBuild = "tesT build";  // a rebuild whose name differs in one byte
constexpr std::string_view kWriter = "mine";
const std::vector<std::string> kDevices{"dev-a", "dev-b"};

class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::uint64_t now) : now_(now) {}
  std::uint64_t now_ms() override { return now_; }

 private:
  std::uint64_t now_;
};

// Only root can give a file to another user; the cases that need it are skipped elsewhere.
bool can_chown() { return ::geteuid() == 0; }
constexpr uid_t kNobody = 65534;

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

// A library and the cache of this machine beside it, and files of the user's elsewhere that a link
// planted in the cache's place could lead to.
class Fixture {
 public:
  // `shared`: the cache is the projection that every server of the library shares, a database.
  explicit Fixture(bool shared = false) : writer_(library_.path() / "library"), shared_(shared) {
    fs::create_directory(docs());
    fs::permissions(docs(), fs::perms(0755));
    testing::write_text(notes(), "mine");
  }

  const testing::LibraryWriter& writer() const { return writer_; }
  fs::path cache_folder() const { return library_.path() / "cache"; }
  fs::path cache_file() const { return cache_folder() / (shared_ ? "projection.db" : "projection"); }
  bool shared() const { return shared_; }
  fs::path docs() const { return library_.path() / "docs"; }
  fs::path notes() const { return library_.path() / "notes.txt"; }

  // Whether the user's files elsewhere are as they were: a link was never followed.
  bool elsewhere_untouched() const {
    return fs::status(docs()).permissions() == fs::perms(0755) && fs::is_empty(docs()) &&
           testing::read_text(notes()) == "mine";
  }
  // Takes away what a planted change left in the cache's place, so that later starts write the cache
  // again: a link, a folder others may write to (and what may have been planted in it), a file of
  // another user.
  void clear_planted() const {
    std::error_code error;
    if (fs::is_symlink(cache_folder(), error) || fs::is_symlink(cache_file(), error)) {
      fs::remove(fs::is_symlink(cache_folder(), error) ? cache_folder() : cache_file(), error);
    }
    struct stat status {};
    if (::stat(cache_folder().c_str(), &status) == 0 && (status.st_mode & 022) != 0) fs::remove_all(cache_folder(), error);
    if (::stat(cache_file().c_str(), &status) == 0 && status.st_uid != ::geteuid()) fs::remove(cache_file(), error);
  }
  ProjectionCache cache(std::string_view build = kBuild) const {
    return {cache_folder(), "projection", std::string(build), writer_.root().string(), shared_ ? "projection.db" : ""};
  }

  // Opens as `device` (read-only when empty), with or without the cache, and writes the cache when
  // the opening offers one.
  Engine::Opened open(bool with_cache, std::string_view device = {}, std::string_view build = kBuild,
                      std::uint64_t now = kNowMs) const {
    auto store = store::Store::open_in_memory();
    if (!store) throw std::runtime_error(store.error().message());
    auto folder = std::make_unique<backends::LocalFolder>(writer_.root());
    EngineOptions options{.time = std::make_unique<FixedClock>(now)};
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
  bool shared_;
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

// Anywhere in a cache file, which its digest covers; in the database's header, which SQLite checks
// (it keeps no digest of its pages: a page damaged otherwise is for the doctor's check to find).
void damage_the_cache(const Fixture& fixture, OpSource& source) {
  std::fstream file(fixture.cache_file(), std::ios::in | std::ios::out | std::ios::binary);
  const auto size = fixture.shared() ? 16 : fs::file_size(fixture.cache_file());
  file.seekp(static_cast<std::streamoff>(static_cast<std::uint64_t>(source.pick(1 << 20)) % size));
  file.put('\x5a');
}

void cut_the_cache(const Fixture& fixture, OpSource& source) {
  fs::resize_file(fixture.cache_file(), fs::file_size(fixture.cache_file()) - 1 - source.pick(200));
}

// Changes that another user, or a careless chmod, makes to the cache's place: none may be believed.
void open_the_folder(const Fixture& fixture, OpSource&) {
  if (fs::exists(fixture.cache_folder())) fs::permissions(fixture.cache_folder(), fs::perms::all);
}

// Another user's link in place of the folder (in a shared temporary folder, say), to a folder of ours.
void link_the_folder(const Fixture& fixture, OpSource&) {
  fs::remove_all(fixture.cache_folder());
  fs::create_directory_symlink(fixture.docs(), fixture.cache_folder());
}

// The cache file as a link to a file of ours, which a write would overwrite.
void link_the_file(const Fixture& fixture, OpSource&) {
  if (!fs::exists(fixture.cache_folder()) || fs::is_symlink(fixture.cache_folder())) return;
  fs::remove(fixture.cache_file());
  fs::create_symlink(fixture.notes(), fixture.cache_file());
}

void give_the_file_away(const Fixture& fixture, OpSource&) {
  if (fs::exists(fixture.cache_file())) (void)::chown(fixture.cache_file().c_str(), kNobody, kNobody);
}

// A start while this machine's clock was a day ahead writes the cache; later starts run on time.
void start_a_day_ahead(const Fixture& fixture, OpSource& source) {
  append_to_live_segments(fixture, source);
  fixture.open(true, {}, kBuild, kNowMs + kDayMs);
}

// A device's segment arrives after a later one of it was read, holding an operation with exactly the
// same clock on the same field: a replay applies the earlier segment first.
void deliver_a_segment_late(const Fixture& fixture, OpSource& source) {
  const std::string device = "dev-late" + std::to_string(source.pick(1000));
  const std::string id = "0190a000-0000-7000-8000-000000000001";
  auto title = [](const char* text) { return Fields{{"title", Value(std::string(text))}}; };
  fixture.writer().append_ops(device, segment(3), {testing::make_set(device, 5, 500, 0, "item", id, title("third"))});
  fixture.open(true);
  fixture.writer().append_ops(device, segment(2), {testing::make_set(device, 2, 500, 0, "item", id, title("second"))});
}

// The clock of the next write of `engine`, a writer: it goes on from what it read, and from its own
// time, never from the time of the start that wrote the cache.
std::uint64_t next_write_wall_ms(Engine& engine, const Fixture& fixture) {
  NewItem item;
  item.title = "probe";
  if (!engine.create_item(item)) throw std::runtime_error("the probe write failed");
  const auto segments = fixture.writer().segments_of(kWriter);
  const auto read = sync::read_ops(fixture.writer().read_file(sync::journal_path(kWriter, segments.back())));
  return read.ops.back().hlc.wall_ms;
}

void nothing(const Fixture&, OpSource&) {}

// Both shapes of the cache: a file of this process's own, and the projection every server shares.
class ProjectionCacheShapes : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Shapes, ProjectionCacheShapes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& shape) { return shape.param ? "Shared" : "File"; });

TEST_P(ProjectionCacheShapes, StartsAsIfTheLibraryHadBeenReplayed) {
  struct Named {
    std::string name;
    Change change;
    bool planted = false;  // the cache's place is no longer the user's alone: the cache must be refused
  };
  std::vector<Named> changes{
      {"append", append_to_live_segments}, {"new device", add_device},      {"new snapshot", add_snapshot},
      {"replaced", replace_segment},       {"cut", cut_segment},            {"removed", remove_segment},
      {"sealed", seal_segments},           {"new segment", start_new_segment}, {"seal shortened", shorten_a_seal},
      {"wrong seal", seal_with_a_wrong_digest}, {"record lost", lose_a_record}, {"broken line", damage_a_line},
      {"placeholder", leave_a_placeholder}, {"damaged cache", damage_the_cache}, {"cut cache", cut_the_cache},
      {"a day ahead", start_a_day_ahead},   {"late segment", deliver_a_segment_late},
      {"open cache folder", open_the_folder, true}, {"linked cache folder", link_the_folder, true},
      {"linked cache file", link_the_file, true},   {"nothing", nothing}};
  if (can_chown()) changes.push_back({"cache file given away", give_the_file_away, true});
  std::map<CacheUse, int> uses;
  for (std::uint64_t seed = 1; seed <= 16; ++seed) {
    Fixture fixture(GetParam());
    OpSource source(seed);
    write_library(fixture.writer(), source);
    if (source.pick(3) == 0) write_snapshot(fixture.writer(), source, "0001.json.zst");
    fixture.open(true);
    for (int round = 0; round < 8; ++round) {
      const Named& named = changes[static_cast<std::size_t>(source.pick(static_cast<int>(changes.size())))];
      const bool had_cache = fs::exists(fixture.cache_file()) && !fs::is_symlink(fixture.cache_folder());
      if (had_cache || (named.name.find("cache") == std::string::npos)) named.change(fixture, source);
      const bool as_writer = source.pick(3) == 0;
      const std::string context = "seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", " +
                                  named.name + (as_writer ? ", writer" : ", read-only");

      // A writer changes the library as it opens (its record, seals): the replay to compare with reads
      // the library as the writer left it, and the writer's own projection was the one to build.
      const int pick = source.pick(10);
      const std::string_view build = pick == 0 ? "another build" : pick == 1 ? kSameSizeBuild : kBuild;
      Engine::Opened warm = fixture.open(true, as_writer ? kWriter : "", build);
      Engine::Opened replayed = fixture.open(false);
      uses[warm.engine.cache_use()]++;
      ASSERT_EQ(dump_of(warm.engine), dump_of(replayed.engine)) << context;
      if (!as_writer) {
        EXPECT_EQ(describe(warm.report), describe(replayed.report)) << context;
      }
      if (named.planted && had_cache) {
        EXPECT_EQ(warm.engine.cache_use(), CacheUse::Refused) << context;
      }
      EXPECT_TRUE(fixture.elsewhere_untouched()) << context;
      if (as_writer) {
        EXPECT_EQ(next_write_wall_ms(warm.engine, fixture), kNowMs) << context;
      }
      fixture.clear_planted();
    }
  }
  EXPECT_GT(uses[CacheUse::Loaded], 0);
  EXPECT_GT(uses[CacheUse::Outdated], 0);
  EXPECT_GT(uses[CacheUse::Refused], 0);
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
      {"a segment delivered after a later one was read", deliver_a_segment_late, CacheUse::Outdated, true},
      {"a start a day ahead, then one on time", start_a_day_ahead, CacheUse::Loaded, false},
      {"a cache folder that others may write to", open_the_folder, CacheUse::Refused, false},
      {"a link in place of the cache folder", link_the_folder, CacheUse::Refused, false},
      {"a link in place of the cache file", link_the_file, CacheUse::Refused, false},
  };
  std::vector<Case> all = cases;
  if (can_chown()) all.push_back({"a cache file of another user", give_the_file_away, CacheUse::Refused, false});
  for (const Case& c : all) {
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
    EXPECT_TRUE(fixture.elsewhere_untouched()) << c.name;
  }
  for (std::string_view build : {std::string_view("another build"), kSameSizeBuild}) {
    Fixture fixture;
    fixture.open(true, {}, build);
    EXPECT_EQ(fixture.open(true).engine.cache_use(), CacheUse::Unusable) << build;
  }
}

// Links planted where a writer used to put its temporary file (the cache's name, a full stop, the
// process id, ".tmp") lead nowhere now: the temporary file's name is random and made anew.
TEST(ProjectionCache, ALinkPlantedUnderAGuessedTemporaryNameIsNeverWrittenThrough) {
  Fixture fixture;
  fs::create_directory(fixture.cache_folder());
  fs::permissions(fixture.cache_folder(), fs::perms::owner_all);
  for (const std::string& guess : {fixture.cache_file().string() + "." + std::to_string(::getpid()) + ".tmp",
                                   fixture.cache_folder().string() + "/.projection.tmp-" + std::to_string(::getpid())}) {
    fs::create_symlink(fixture.notes(), guess);
  }
  fixture.open(true);
  ASSERT_TRUE(fixture.wrote());
  EXPECT_TRUE(fixture.elsewhere_untouched());
  EXPECT_FALSE(fs::is_symlink(fixture.cache_file()));
  EXPECT_EQ(fixture.open(true).engine.cache_use(), CacheUse::Loaded);
}

// A file in the cache's place that is no cache is judged by its trailer: a huge sparse file costs
// neither its size in memory nor the time to read it.
TEST(ProjectionCache, AFileThatIsNoCacheIsNotReadWhole) {
  constexpr std::uintmax_t kHuge = std::uintmax_t{1} << 30;
  Fixture fixture;
  fixture.open(true);
  fs::resize_file(fixture.cache_file(), kHuge);
  const long before = platform::peak_resident_kib();
  EXPECT_EQ(fixture.open(true).engine.cache_use(), CacheUse::Unusable);
  EXPECT_LT(platform::peak_resident_kib() - before, static_cast<long>(kHuge / 1024 / 4));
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

// A start while the machine's clock was a day ahead must not hand that day to the starts after it:
// their writes would beat for a day every edit the user makes meanwhile.
TEST(ProjectionCache, AStartWithTheClockAheadDoesNotStampTheWritesOfLaterStarts) {
  Fixture fixture;
  OpSource source(3);
  fixture.writer().append_ops("dev-a", segment(1), source.ops("dev-a", 4));
  fixture.open(true, {}, kBuild, kNowMs + 30 * kDayMs);
  ASSERT_TRUE(fixture.wrote());
  Engine::Opened warm = fixture.open(true, kWriter);
  ASSERT_EQ(warm.engine.cache_use(), CacheUse::Loaded);
  EXPECT_EQ(next_write_wall_ms(warm.engine, fixture), kNowMs);
}

// What a dead process left while writing a cache goes at the next start; what a live one is writing,
// and the files of other programs, stay.
TEST(ProjectionCache, TheTemporaryFilesOfDeadWritersAreRemoved) {
  const testing::TempDir dir;
  const fs::path folder = dir.path() / "cache";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  const std::string alive = std::to_string(::getpid());
  const std::string hex = "0123456789abcdef";
  for (const std::string& name :
       {".projection-k.cache.tmp-" + dead + "-" + hex, ".projection-k.cache.tmp-" + alive + "-" + hex,
        "projection-k.cache." + dead + ".tmp", std::string("projection-k.cache"), ".notes.txt.tmp-" + dead + "-" + hex}) {
    testing::write_text(folder / name, "partial copy");
  }
  EXPECT_EQ(remove_abandoned_temporaries(folder), 2u);
  EXPECT_EQ(testing::names_in(folder), (std::vector<std::string>{".notes.txt.tmp-" + dead + "-" + hex,
                                                                  ".projection-k.cache.tmp-" + alive + "-" + hex,
                                                                  "projection-k.cache"}));
}

// The caches of a folder name their libraries without being read whole, whatever build wrote them.
TEST(ProjectionCache, CacheFilesNameTheirLibraries) {
  Fixture fixture;
  fixture.open(true, {}, "another build");
  testing::write_text(fixture.cache_folder() / "projection-x.cache", "not a cache");
  testing::write_text(fixture.cache_folder() / "notes.txt", "other");
  fs::rename(fixture.cache_file(), fixture.cache_folder() / "projection-y.cache");
  auto files = cache_files(fixture.cache_folder());
  std::ranges::sort(files, {}, &CacheFileSummary::name);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "projection-x.cache");
  EXPECT_EQ(files[0].library, std::nullopt);
  EXPECT_EQ(files[1].name, "projection-y.cache");
  EXPECT_EQ(files[1].library, fixture.writer().root().string());
  EXPECT_EQ(files[1].bytes, fs::file_size(fixture.cache_folder() / "projection-y.cache"));
  ASSERT_TRUE(remove_cache_file(fixture.cache_folder(), "projection-y.cache").has_value());
  EXPECT_EQ(testing::names_in(fixture.cache_folder()), (std::vector<std::string>{"notes.txt", "projection-x.cache"}));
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
