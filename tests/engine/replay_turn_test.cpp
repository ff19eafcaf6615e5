// Starts of one library that find no cache they may use replay one at a time: the others wait for the
// cache the first one writes and load it. A holder that dies or hangs, or a lock place that is not the
// user's own, never keeps a start from opening.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backends/local_folder.hpp"
#include "engine/engine.hpp"
#include "platform/files.hpp"
#include "tests/support/library_writer.hpp"

namespace elvarin::engine {
namespace {

namespace fs = std::filesystem;

// Longer than any test runs: a start that waits this long has found a holder that never lets go.
constexpr std::chrono::milliseconds kForever = std::chrono::hours(1);

// Closed until `arrivals` starts said they wait for another's replay; every read of the library
// waits for it meanwhile, so that the start replaying cannot finish before the others wait for it.
// It opens for good after half a minute, so that starts that never wait fail the test instead of
// hanging it.
class Gate {
 public:
  explicit Gate(int arrivals) : missing_(arrivals) {}
  void arrive() {
    const std::scoped_lock lock(mutex_);
    --missing_;
    opened_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    if (!opened_.wait_for(lock, std::chrono::seconds(30), [this] { return missing_ <= 0; })) missing_ = 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int missing_;
};

class GatedFolder final : public sync::StorageBackend {
 public:
  GatedFolder(fs::path root, std::function<void()> before_read)
      : folder_(std::move(root)), before_read_(std::move(before_read)) {}

  std::expected<std::vector<std::string>, sync::StorageError> list(std::string_view folder) override {
    before_read_();
    return folder_.list(folder);
  }
  std::expected<std::string, sync::StorageError> read(std::string_view file) override {
    before_read_();
    return folder_.read(file);
  }
  std::expected<std::string, sync::StorageError> read_from(std::string_view file, std::uint64_t offset) override {
    before_read_();
    return folder_.read_from(file, offset);
  }
  std::expected<void, sync::StorageError> append(std::string_view file, std::string_view bytes) override {
    return folder_.append(file, bytes);
  }
  std::expected<void, sync::StorageError> write_atomic(std::string_view file, std::string_view bytes) override {
    return folder_.write_atomic(file, bytes);
  }

 private:
  backends::LocalFolder folder_;
  std::function<void()> before_read_;
};

class Fixture {
 public:
  Fixture() : writer_(dir_.path() / "library") {
    for (const char* device : {"dev-a", "dev-b"}) {
      std::vector<sync::Op> ops;
      for (std::uint64_t seq = 1; seq <= 20; ++seq) {
        ops.push_back(testing::make_set(device, seq, 100 + seq, 0, "item", "0190a000-0000-7000-8000-00000000000" + std::to_string(seq % 4),
                                        {{"title", sync::Value(std::string(device) + std::to_string(seq))}}));
      }
      writer_.append_ops(device, "000001.jsonl", ops);
    }
  }

  fs::path cache_folder() const { return dir_.path() / "cache"; }
  fs::path lock_file() const { return cache_folder() / "projection.lock"; }
  fs::path elsewhere() const { return dir_.path() / "notes.txt"; }

  struct Opening {
    CacheUse use = CacheUse::Off;
    std::string dump;
    int waits = 0;  // how often it said that it waits for another start's replay
  };

  // A read-only opening in its turn, `before_read` called before each of its reads of the library,
  // that writes the cache it offers.
  Opening open(std::chrono::milliseconds wait = kForever, std::function<void()> on_wait = [] {},
               std::function<void()> before_read = [] {}) const {
    auto store = store::Store::open_in_memory();
    if (!store) throw std::runtime_error(store.error().message());
    Opening opening;
    EngineOptions options{
        .cache = ProjectionCache{cache_folder(), "projection", "test build", writer_.root().string()},
        .replay_turn = ReplayTurn{.wait = wait, .on_wait = [&opening, on_wait] {
                                    ++opening.waits;
                                    on_wait();
                                  }}};
    auto opened = Engine::open_read_only(
        std::move(*store), std::make_unique<GatedFolder>(writer_.root(), std::move(before_read)), std::move(options));
    if (!opened) throw std::runtime_error(opened.error().message());
    if (auto write = opened->engine.take_cache_write()) {
      if (auto written = write->write(); !written) throw std::runtime_error(written.error());
    }
    opening.use = opened->engine.cache_use();
    opening.dump = opened->engine.store().dump().value();
    return opening;
  }

 private:
  testing::TempDir dir_;
  testing::LibraryWriter writer_;
};

TEST(ReplayTurn, OfStartsTogetherOneReplaysAndTheOthersLoadItsCache) {
  constexpr int kStarts = 4;
  const Fixture fixture;
  Gate gate(kStarts - 1);
  std::vector<Fixture::Opening> openings(kStarts);
  std::vector<std::thread> starts;
  for (auto& opening : openings) {
    starts.emplace_back([&] { opening = fixture.open(kForever, [&] { gate.arrive(); }, [&] { gate.pass(); }); });
  }
  for (auto& start : starts) start.join();
  const auto loaded = std::ranges::count(openings, CacheUse::Loaded, &Fixture::Opening::use);
  const auto waited = std::ranges::count(openings, 1, &Fixture::Opening::waits);
  EXPECT_EQ(loaded, kStarts - 1);
  EXPECT_EQ(waited, kStarts - 1);
  EXPECT_EQ(std::ranges::count(openings, CacheUse::Missing, &Fixture::Opening::use), 1);
  for (const auto& opening : openings) EXPECT_EQ(opening.dump, openings.front().dump);
}

// A start that holds the lock and is killed while it replays: the waiting start takes its turn.
TEST(ReplayTurn, AHolderThatDiesLetsTheWaitingStartReplay) {
  const Fixture fixture;
  int holds[2];
  ASSERT_EQ(::pipe(holds), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    try {
      (void)fixture.open(kForever, [] {}, [&] {
        (void)::write(holds[1], "x", 1);
        ::pause();
      });
    } catch (...) {
    }
    ::_exit(1);
  }
  char byte = 0;
  ASSERT_EQ(::read(holds[0], &byte, 1), 1);
  bool killed = false;
  auto kill_holder = [&] {
    killed = true;
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
  };
  const auto opening = fixture.open(kForever, kill_holder);
  if (!killed) kill_holder();  // a start that did not wait leaves no process behind either
  ::close(holds[0]);
  ::close(holds[1]);
  EXPECT_EQ(opening.waits, 1);
  EXPECT_EQ(opening.use, CacheUse::Missing);
  EXPECT_EQ(fixture.open().use, CacheUse::Loaded);  // it wrote the cache
}

// A holder that never lets go: the start waits for its bound only, replays, and still writes the cache.
TEST(ReplayTurn, AHolderThatHangsDelaysAStartOnlyForItsBound) {
  const Fixture fixture;
  (void)fixture.open();  // makes the folder and the lock file
  fs::remove(fixture.cache_folder() / "projection");
  auto hung = platform::open_lock_file(fixture.lock_file());
  ASSERT_TRUE(hung && platform::try_lock_exclusive(*hung).value());
  const auto opening = fixture.open(std::chrono::milliseconds(1));
  EXPECT_EQ(opening.waits, 1);
  EXPECT_EQ(opening.use, CacheUse::Missing);
  EXPECT_EQ(fixture.open(std::chrono::milliseconds(1)).use, CacheUse::Loaded);
}

// Where the lock file would have to be opened through a link, or the cache itself would be refused,
// a start takes no lock, waits for nobody, and leaves the files there and elsewhere as they were.
TEST(ReplayTurn, NoLockIsTakenWhereItsPlaceIsNotTheUsersOwn) {
  const struct {
    const char* name;
    std::function<void(const Fixture&)> lay_out;
    CacheUse use;
  } cases[] = {
      {"a link to a file elsewhere that is locked",
       [](const Fixture& f) { fs::create_symlink(f.elsewhere(), f.lock_file()); }, CacheUse::Missing},
      {"a link that leads nowhere yet",
       [](const Fixture& f) { fs::create_symlink(f.elsewhere().string() + ".new", f.lock_file()); }, CacheUse::Missing},
      {"a cache folder that others may write to",
       [](const Fixture& f) { fs::permissions(f.cache_folder(), fs::perms(0777)); }, CacheUse::Refused},
  };
  for (const auto& c : cases) {
    const Fixture fixture;
    testing::write_text(fixture.elsewhere(), "mine");
    fs::create_directory(fixture.cache_folder());
    fs::permissions(fixture.cache_folder(), fs::perms::owner_all);
    c.lay_out(fixture);
    auto elsewhere = platform::open_lock_file(fixture.elsewhere());
    ASSERT_TRUE(elsewhere && platform::try_lock_exclusive(*elsewhere).value()) << c.name;
    const auto opening = fixture.open(std::chrono::milliseconds(1));
    EXPECT_EQ(opening.waits, 0) << c.name;
    EXPECT_EQ(opening.use, c.use) << c.name;
    EXPECT_EQ(testing::read_text(fixture.elsewhere()), "mine") << c.name;
    EXPECT_FALSE(fs::exists(fixture.elsewhere().string() + ".new")) << c.name;
    std::error_code error;
    EXPECT_TRUE(fs::is_symlink(fixture.lock_file(), error) || !fs::exists(fixture.lock_file(), error)) << c.name;
  }
}

}  // namespace
}  // namespace elvarin::engine
