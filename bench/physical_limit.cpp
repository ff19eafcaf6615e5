// The least any start-up can do: read every file of the library, check each sealed segment against
// the digest of its device's record, and parse every journal line, device record and snapshot. Prints
// one JSON line with the time of each phase, inside the process.
//
//   physical_limit <library>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "backends/local_folder.hpp"
#include "bench/stop_on_failure.hpp"
#include "sync/journal.hpp"
#include "sync/library.hpp"
#include "sync/library_layout.hpp"

const char* const elvarin::bench::kProgramName = "physical_limit";

namespace {

namespace sync = elvarin::sync;
using Clock = std::chrono::steady_clock;

using elvarin::bench::fail;
using elvarin::bench::take;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Files {
  std::map<std::string, std::string> records;  // device -> text
  std::vector<std::pair<std::string, std::string>> segments;  // device/segment, bytes
  std::vector<std::string> snapshots;
  std::uint64_t bytes = 0;
};

Files read_everything(elvarin::backends::LocalFolder& folder) {
  Files files;
  for (const auto& name : take(folder.list(sync::kDevicesFolder))) {
    auto device = sync::record_device(name);
    if (!device) continue;
    files.records[std::string(*device)] = take(folder.read(sync::path_in(sync::kDevicesFolder, name)));
    files.bytes += files.records[std::string(*device)].size();
  }
  for (const auto& device : take(folder.list(sync::kLogFolder))) {
    for (const auto& segment : take(folder.list(sync::journal_folder(device)))) {
      if (!sync::segment_number(segment)) continue;
      files.segments.emplace_back(device + "/" + segment, take(folder.read(sync::journal_path(device, segment))));
      files.bytes += files.segments.back().second.size();
    }
  }
  for (const auto& name : take(folder.list(sync::kSnapshotsFolder))) {
    if (!sync::is_snapshot_name(name)) continue;
    files.snapshots.push_back(take(folder.read(sync::path_in(sync::kSnapshotsFolder, name))));
    files.bytes += files.snapshots.back().size();
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: physical_limit <library>\n");
    return 2;
  }
  elvarin::backends::LocalFolder folder(argv[1]);
  const auto started = Clock::now();
  Files files = read_everything(folder);
  const double read_ms = ms_since(started);

  auto phase = Clock::now();
  std::map<std::string, sync::DeviceInfo> records;
  for (const auto& [device, text] : files.records) {
    auto record = sync::read_device_info(text);
    if (record) records.emplace(device, std::move(*record));
  }
  std::uint64_t hashed = 0;
  for (const auto& [path, bytes] : files.segments) {
    const auto slash = path.find('/');
    auto record = records.find(path.substr(0, slash));
    if (record == records.end()) continue;
    auto seal = record->second.segments.find(path.substr(slash + 1));
    if (seal == record->second.segments.end() || seal->second.bytes > bytes.size()) continue;
    if (sync::sha256_hex(std::string_view(bytes).substr(0, seal->second.bytes)) != seal->second.sha256) {
      fail("seal differs: " + path);
    }
    hashed += seal->second.bytes;
  }
  const double hash_ms = ms_since(phase);

  phase = Clock::now();
  std::uint64_t ops = 0;
  for (const auto& [path, bytes] : files.segments) ops += sync::read_ops(bytes).ops.size();
  for (const auto& bytes : files.snapshots) ops += take(sync::Snapshot::decode(bytes)).ops.size();
  const double parse_ms = ms_since(phase);

  std::printf("{\"read_ms\":%.2f,\"hash_ms\":%.2f,\"parse_ms\":%.2f,\"total_ms\":%.2f,\"bytes\":%llu,"
              "\"hashed_bytes\":%llu,\"ops\":%llu}\n",
              read_ms, hash_ms, parse_ms, ms_since(started), static_cast<unsigned long long>(files.bytes),
              static_cast<unsigned long long>(hashed), static_cast<unsigned long long>(ops));
  return 0;
}
