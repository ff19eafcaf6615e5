// Micro-benchmarks of the steps behind start-up and every tool call: reading a journal segment,
// applying its operations to the projection (fresh, and once more when all of it is stale), and the
// view and search queries over a projection of BENCH_MICRO_OPS operations (50,000 unless set).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "backends/local_folder.hpp"
#include "bench/stop_on_failure.hpp"
#include "engine/engine.hpp"
#include "platform/environment.hpp"
#include "store/store.hpp"
#include "sync/library.hpp"
#include "tests/support/library_writer.hpp"
#include "tests/support/synthetic_library.hpp"

// The name is declared in bench/stop_on_failure.hpp and defined by the program that includes it,
// which is why it stands outside the unnamed namespace.
const char* const elvarin::bench::kProgramName = "micro_benchmarks";

namespace {

using elvarin::store::Store;
using elvarin::store::View;

constexpr std::uint64_t kDefaultOps = 50'000;
constexpr std::uint32_t kDevices = 3;
constexpr std::uint64_t kSeed = 42;
// Has to be the name of a device that the synthetic library writes, since the path of the measured
// segment is built from it.
constexpr std::string_view kFirstDevice = "MacBook-Pro-01";
constexpr std::string_view kSearchText = "rapport";
constexpr std::string_view kMissingText = "introuvable";
constexpr std::uint64_t kSearchLimit = 101;  // search_items asks for one more than it shows
constexpr std::uint64_t kPageSize = 100;     // list_view's default page
// The position in this array is the benchmark's argument, so argument 3 measures "anytime".
// Reordering the entries changes which view a given argument stands for.
constexpr std::array<std::pair<View, const char*>, 7> kViews{{{View::Inbox, "inbox"},
                                                                {View::Today, "today"},
                                                                {View::Upcoming, "upcoming"},
                                                                {View::Anytime, "anytime"},
                                                                {View::Someday, "someday"},
                                                                {View::Logbook, "logbook"},
                                                                {View::Trash, "trash"}}};

using elvarin::bench::take;

// Reading stops at the first character that isn't a digit, so "20k" means 20 operations, not
// 20,000.
std::uint64_t library_ops() {
  const auto text = elvarin::platform::variable("BENCH_MICRO_OPS");
  return text ? std::strtoull(text->c_str(), nullptr, 10) : kDefaultOps;
}

// One synthetic library for the whole run, its first segment and its projection.
struct Library {
  // The order of the members matters: summary writes the library into folder, and today is derived
  // from summary. Destruction runs the other way, so the engine goes before the folder it was
  // opened on.
  elvarin::testing::TempDir folder;
  elvarin::testing::SyntheticSummary summary = elvarin::testing::write_synthetic_library(
      folder.path(), {.ops = library_ops(), .devices = kDevices, .seed = kSeed});
  // Taken from the end of the generated story and not from the system clock, so the date views
  // select the same items whenever the benchmark runs.
  elvarin::model::Day today = *elvarin::model::Day::from_epoch_ms(static_cast<std::int64_t>(summary.end_ms));
  std::string segment;
  std::vector<elvarin::sync::Op> segment_ops;
  std::unique_ptr<elvarin::engine::Engine> engine;

  Library() {
    elvarin::testing::LibraryWriter writer(folder.path());
    // The reading and applying benchmarks use just this one segment, while the engine opened below
    // covers the whole folder and serves the view, search and id queries.
    segment = writer.read_file(elvarin::testing::segment_path(kFirstDevice, 1));
    segment_ops = elvarin::sync::read_ops(segment).ops;
    auto opened = take(elvarin::engine::Engine::open_read_only(
        take(Store::open_in_memory()), std::make_unique<elvarin::backends::LocalFolder>(folder.path())));
    engine = std::make_unique<elvarin::engine::Engine>(std::move(opened.engine));
  }

  const Store& store() const { return engine->store(); }
  // Marks the segment as read to its end: its full length in bytes and the sequence number of its
  // last operation. The segment must hold at least one operation, because back() needs one.
  elvarin::store::BatchCursor cursor() const {
    return {std::string(kFirstDevice), *elvarin::sync::segment_name(1), segment.size(), segment_ops.back().seq};
  }
};

// Built on the first call and shared by all benchmarks after that, so they measure the same data
// and the library is generated once per run.
Library& library() {
  static Library shared;
  return shared;
}

void BM_ReadOps(benchmark::State& state) {
  const std::string& segment = library().segment;
  for (auto _ : state) benchmark::DoNotOptimize(elvarin::sync::read_ops(segment));
  // Totals over all iterations, from which the library derives the rates: 10 iterations over a
  // segment of 2,000 bytes count as 20,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * segment.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * library().segment_ops.size()));
}
BENCHMARK(BM_ReadOps)->Unit(benchmark::kMillisecond);

// One segment's operations into an empty projection, as at start-up.
void BM_ApplyBatchFresh(benchmark::State& state) {
  const auto& shared = library();
  for (auto _ : state) {
    // Each iteration needs an empty store, because a second batch into the same one would measure
    // the stale case. Opening it is kept out of the time.
    state.PauseTiming();
    auto store = take(Store::open_in_memory());
    state.ResumeTiming();
    benchmark::DoNotOptimize(store.apply_batch(shared.segment_ops, shared.cursor()));
    // Moving the store into a scope of its own destroys it while the clock is stopped; otherwise
    // its teardown would count as part of applying the batch.
    state.PauseTiming();
    { auto dropped = std::move(store); }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * shared.segment_ops.size()));
}
BENCHMARK(BM_ApplyBatchFresh)->Unit(benchmark::kMillisecond);

// The same operations once more: every field is stale, only the clock reads remain.
void BM_ApplyBatchStale(benchmark::State& state) {
  const auto& shared = library();
  auto store = take(Store::open_in_memory());
  // The first application is preparation and runs before the timed loop, so even the first
  // measured iteration meets clocks that are already stored.
  take(store.apply_batch(shared.segment_ops, shared.cursor()));
  for (auto _ : state) benchmark::DoNotOptimize(store.apply_batch(shared.segment_ops, shared.cursor()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * shared.segment_ops.size()));
}
BENCHMARK(BM_ApplyBatchStale)->Unit(benchmark::kMillisecond);

void BM_ViewCount(benchmark::State& state) {
  const auto [view, name] = kViews[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(name);
  for (auto _ : state) benchmark::DoNotOptimize(library().store().view_count(view, library().today));
}
// DenseRange includes both ends, hence the - 1: seven views give the arguments 0 to 6, each a
// valid index into kViews.
BENCHMARK(BM_ViewCount)->DenseRange(0, kViews.size() - 1)->Unit(benchmark::kMillisecond);

void BM_ViewItems(benchmark::State& state) {
  const auto [view, name] = kViews[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(name);
  // No limit is passed here, unlike in BM_ViewPage, which asks for kPageSize items.
  for (auto _ : state) benchmark::DoNotOptimize(library().store().view_items(view, library().today));
}
BENCHMARK(BM_ViewItems)->DenseRange(0, kViews.size() - 1)->Unit(benchmark::kMillisecond);

// A view as list_view reads it: the count, then the page shown.
void BM_ViewPage(benchmark::State& state) {
  const auto [view, name] = kViews[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(name);
  for (auto _ : state) {
    // Both calls belong to one iteration, so the reported time is that of the pair.
    benchmark::DoNotOptimize(library().store().view_count(view, library().today));
    benchmark::DoNotOptimize(library().store().view_items(view, library().today, kPageSize));
  }
}
BENCHMARK(BM_ViewPage)->DenseRange(0, kViews.size() - 1)->Unit(benchmark::kMillisecond);

void BM_SearchItems(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(library().store().search_items(kSearchText, kSearchLimit));
}
BENCHMARK(BM_SearchItems)->Unit(benchmark::kMillisecond);

// A text no item holds: the whole search copy is read.
void BM_SearchMiss(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(library().store().search_items(kMissingText, kSearchLimit));
}
BENCHMARK(BM_SearchMiss)->Unit(benchmark::kMillisecond);

// An id argument: its last characters and the whole id, as the tools resolve them.
void BM_FindIdsBySuffix(benchmark::State& state) {
  const auto plans = take(library().store().list_plans());
  // A library without plans still gives a text of the usual length; the lookup then searches for
  // zeros.
  const std::string id = plans.empty() ? std::string(36, '0') : plans.front().id.text();
  // With a 36-character id, argument 8 starts at position 28 and keeps the last 8 characters, and
  // argument 36 starts at 0 and keeps the whole id. An argument longer than the id would wrap the
  // subtraction and make substr throw.
  const std::string end = id.substr(id.size() - static_cast<std::size_t>(state.range(0)));
  state.SetLabel(std::to_string(end.size()) + " characters");
  for (auto _ : state) benchmark::DoNotOptimize(library().store().find_ids_by_suffix(end));
}
BENCHMARK(BM_FindIdsBySuffix)->Arg(8)->Arg(36)->Unit(benchmark::kMicrosecond);

void BM_MaxItemRank(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(library().store().max_item_rank());
}
BENCHMARK(BM_MaxItemRank)->Unit(benchmark::kMicrosecond);

}  // namespace

// Expands to main, so it must stand outside the unnamed namespace. The BENCHMARK lines above have
// registered their functions during static initialisation, before main runs them.
BENCHMARK_MAIN();
