// The floor of the design: what start-up would cost if it did nothing but read the library's journal
// bytes, parse them with simdjson, keep the newest write of each field in memory and insert the final
// rows and one clock per final field into the projection's schema in one transaction. Snapshots are
// decoded and the journal bytes they cover skipped, as the server does. Prints one JSON line.
//
//   design_floor <library>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "backends/local_folder.hpp"
#include "bench/final_state.hpp"
#include "bench/floor_writer.hpp"
#include "bench/stop_on_failure.hpp"
#include "platform/process.hpp"
#include "store/store.hpp"
#include "sync/library.hpp"
#include "tests/support/store_access.hpp"

const char* const elvarin::bench::kProgramName = "design_floor";

namespace {

using elvarin::sync::Op;
using Clock = std::chrono::steady_clock;


// Keeps the device and segment names beside the bytes, because parse_library looks up a snapshot's
// coverage by that pair.
struct SegmentBytes {
  std::string device;
  std::string name;
  std::string bytes;
};

struct LibraryBytes {
  std::vector<std::string> snapshots;
  std::vector<SegmentBytes> segments;
  // Bytes read from snapshots and segments together, including journal bytes that a snapshot
  // covers and parse_library later skips.
  std::uint64_t total = 0;
};

using elvarin::bench::fail;
using elvarin::bench::take;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<std::string> list(elvarin::backends::LocalFolder& folder, const std::string& path) {
  return take(folder.list(path));
}

// Loads each file whole before any parsing starts, so that read_ms holds the file access and
// parse_ms the decoding. Names that are not snapshots or segments are passed over without being
// read.
LibraryBytes read_library(elvarin::backends::LocalFolder& folder) {
  LibraryBytes library;
  const std::string snapshots(elvarin::sync::kSnapshotsFolder);
  for (const auto& name : list(folder, snapshots)) {
    if (!elvarin::sync::is_snapshot_name(name)) continue;
    library.snapshots.push_back(take(folder.read(snapshots + "/" + name)));
    library.total += library.snapshots.back().size();
  }
  const std::string log(elvarin::sync::kLogFolder);
  for (const auto& device : list(folder, log)) {
    if (device.starts_with('.') || device.ends_with(elvarin::sync::kPlaceholderSuffix)) continue;
    for (const auto& name : list(folder, log + "/" + device)) {
      if (!elvarin::sync::segment_number(name)) continue;
      library.segments.push_back({device, name, take(folder.read(log + "/" + device + "/" + name))});
      library.total += library.segments.back().bytes.size();
    }
  }
  return library;
}

// Every operation, snapshots first; the journal bytes a snapshot covers are not parsed again.
std::vector<std::vector<Op>> parse_library(const LibraryBytes& library) {
  std::vector<std::vector<Op>> batches;
  std::map<std::pair<std::string, std::string>, std::uint64_t> covered;
  for (const auto& bytes : library.snapshots) {
    auto snapshot = take(elvarin::sync::Snapshot::decode(bytes));
    for (const auto& [device, segments] : snapshot.covers) {
      for (const auto& [segment, offset] : segments) {
        auto& held = covered[{device, segment}];
        // Several snapshots may cover the same segment, and the furthest offset wins: with 400 and
        // then 900, held goes from 0 to 400 to 900. A later, smaller offset changes nothing.
        held = std::max(held, offset);
      }
    }
    batches.push_back(std::move(snapshot.ops));
  }
  for (const auto& segment : library.segments) {
    auto skipped = covered.find({segment.device, segment.name});
    std::string_view unread = segment.bytes;
    // The view skips the covered bytes without copying the segment. The clamp matters because
    // remove_prefix must not pass the end: an offset of 1200 on a 1000-byte segment removes 1000
    // and leaves nothing to parse, while an offset of 400 leaves the last 600 bytes.
    if (skipped != covered.end()) unread.remove_prefix(std::min<std::size_t>(skipped->second, unread.size()));
    auto read = elvarin::sync::read_ops(unread);
    if (!read.unreadable.empty()) fail(segment.device + "/" + segment.name + ": " + read.unreadable[0].message());
    batches.push_back(std::move(read.ops));
  }
  return batches;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: design_floor <library>\n");
    return 2;
  }
  // Starts before the folder object exists and is never reset, unlike phase, so total_ms also
  // takes in the small gaps between the phases.
  const auto start = Clock::now();
  elvarin::backends::LocalFolder folder(argv[1]);

  auto phase = Clock::now();
  const LibraryBytes library = read_library(folder);
  const double read_ms = ms_since(phase);

  phase = Clock::now();
  // The batches and the raw library bytes both stay alive until main returns, so the peak memory
  // printed at the end includes them alongside the final state and the store.
  const auto batches = parse_library(library);
  const double parse_ms = ms_since(phase);

  phase = Clock::now();
  elvarin::bench::FinalState state;
  std::uint64_t ops = 0;
  for (const auto& batch : batches) {
    for (const auto& op : batch) state.apply(op);
    ops += batch.size();
  }
  const double resolve_ms = ms_since(phase);

  // Opening the in-memory store falls inside this phase, so insert_ms covers that cost as well as
  // the inserts.
  phase = Clock::now();
  auto store = take(elvarin::store::Store::open_in_memory());
  elvarin::bench::FloorWriter writer(elvarin::store::StoreTestAccess::database(store));
  const auto counts = take(writer.insert(state));
  const double insert_ms = ms_since(phase);
  // Taken before the store's size is queried and the line is printed, so neither counts in the
  // total.
  const double total_ms = ms_since(start);

  // The casts make each 64-bit count match %llu, since std::uint64_t may be a different integer
  // type on some platforms and printf does not convert its arguments.
  std::printf("{\"ops\":%llu,\"bytes\":%llu,\"read_ms\":%.2f,\"parse_ms\":%.2f,\"resolve_ms\":%.2f,"
              "\"insert_ms\":%.2f,\"total_ms\":%.2f,\"rows\":%llu,\"clocks\":%llu,\"tombstones\":%llu,"
              "\"size_bytes\":%llu,\"peak_rss_kib\":%ld}\n",
              static_cast<unsigned long long>(ops), static_cast<unsigned long long>(library.total), read_ms, parse_ms,
              resolve_ms, insert_ms, total_ms, static_cast<unsigned long long>(counts.rows),
              static_cast<unsigned long long>(counts.clocks), static_cast<unsigned long long>(counts.tombstones),
              static_cast<unsigned long long>(take(store.size_bytes())), elvarin::platform::peak_resident_kib());
  std::fflush(stdout);
  return 0;
}
