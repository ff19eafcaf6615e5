#include "engine/read_ledger.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "sync/library_layout.hpp"

namespace elvarin::engine {
namespace {

struct SegmentPath {
  std::string_view device;
  std::string_view segment;
};

// log/<device>/<segment>
std::optional<SegmentPath> split(std::string_view path) {
  auto first = path.find('/');
  auto last = path.rfind('/');
  if (first == std::string_view::npos || last == first) return std::nullopt;
  return SegmentPath{path.substr(first + 1, last - first - 1), path.substr(last + 1)};
}

const sync::SegmentSeal* seal_of(const SealsByDevice& seals, std::string_view path) {
  auto parts = split(path);
  if (!parts) return nullptr;
  auto device = seals.find(parts->device);
  if (device == seals.end()) return nullptr;
  auto seal = device->second.find(std::string(parts->segment));
  return seal == device->second.end() ? nullptr : &seal->second;
}

bool range_matches(std::string_view bytes, const ReadRange& range) {
  return range.to <= bytes.size() && sync::sha256_hex(bytes.substr(range.from, range.to - range.from)) == range.sha256;
}

// A segment sealed now is read by a replay whole, up to its seal, once the digest matches: what was
// read of it must end within the seal. What was read live must still be there byte for byte; what was
// read sealed is the file the same seal vouches for.
bool bytes_match(std::string_view bytes, const std::vector<ReadRange>& ranges, const sync::SegmentSeal* seal) {
  if (seal && (bytes.size() < seal->bytes || ranges.back().to > seal->bytes ||
               sync::sha256_hex(bytes.substr(0, seal->bytes)) != seal->sha256)) {
    return false;
  }
  for (const auto& range : ranges) {
    const bool read_sealed = range.sha256.empty();
    if (read_sealed ? seal == nullptr : !range_matches(bytes, range)) return false;
  }
  return true;
}

bool still_verified(const VerifiedFile& verified, const platform::FileIdentity& now, const sync::SegmentSeal& seal) {
  return verified.identity == now && verified.sha256 == seal.sha256 &&
         platform::timestamps_settled(now, verified.checked_at_ns);
}

bool segment_matches(sync::StorageBackend& folder, ReadLedger& ledger, const std::string& path,
                     const std::vector<ReadRange>& ranges, const sync::SegmentSeal* seal, const IdentityTrust& trust) {
  std::optional<platform::FileIdentity> before;
  if (seal && trust.allowed) {
    before = folder.identity(path);
    auto verified = ledger.verified.find(path);
    // The file is the one whose bytes matched every range and the seal; what was read must still lie
    // within the seal, which the ledger tells without the file.
    if (before && verified != ledger.verified.end() && still_verified(verified->second, *before, *seal) &&
        ranges.back().to <= seal->bytes) {
      return true;
    }
  }
  auto bytes = folder.read(path);
  if (!bytes || !bytes_match(*bytes, ranges, seal)) return false;
  // Noted only when nothing changed the file while it was read.
  if (before && folder.identity(path) == before) {
    ledger.verified.insert_or_assign(path, VerifiedFile{*before, trust.now_ns, seal->sha256});
  }
  return true;
}

}  // namespace

void ReadLedger::note_segment(const std::string& path, std::uint64_t from, std::string_view bytes, bool sealed) {
  ReadRange range{from, from + bytes.size(), sealed ? std::string() : sync::sha256_hex(bytes)};
  segments[path].push_back(std::move(range));
}

void ReadLedger::note_clock(const sync::Hlc& read) {
  if (std::pair(read.wall_ms, read.counter) > std::pair(newest_wall_ms, newest_counter)) {
    newest_wall_ms = read.wall_ms;
    newest_counter = read.counter;
  }
}

void ReadLedger::note_snapshot(const std::string& name, std::string_view bytes) {
  snapshots.insert_or_assign(name, sync::sha256_hex(bytes));
}

SealsByDevice seals_of(const std::map<std::string, const sync::DeviceInfo*, std::less<>>& records) {
  SealsByDevice seals;
  for (const auto& [device, record] : records) {
    if (!record->segments.empty()) seals.emplace(device, record->segments);
  }
  return seals;
}

bool seals_kept(const SealsByDevice& cached, const SealsByDevice& now) {
  for (const auto& [device, seals] : cached) {
    auto found = now.find(device);
    if (found == now.end()) return false;
    for (const auto& [segment, seal] : seals) {
      auto same = found->second.find(segment);
      if (same == found->second.end() || same->second != seal) return false;
    }
  }
  return true;
}

bool read_in_order(const ReadLedger& cached, const ReadLedger& now) {
  std::map<std::string_view, std::string_view, std::less<>> last_read;  // device -> its greatest segment
  for (const auto& [path, ranges] : cached.segments) {
    auto parts = split(path);
    if (!parts || ranges.empty()) continue;
    auto& last = last_read[parts->device];
    last = std::max(last, parts->segment);
  }
  for (const auto& [path, ranges] : now.segments) {
    if (ranges.empty() || cached.segments.contains(path)) continue;
    auto parts = split(path);
    if (!parts) continue;
    auto last = last_read.find(parts->device);
    if (last != last_read.end() && parts->segment < last->second) return false;
  }
  return true;
}

bool folder_matches(sync::StorageBackend& folder, ReadLedger& ledger, const SealsByDevice& seals,
                    const IdentityTrust& trust) {
  for (const auto& [name, digest] : ledger.snapshots) {
    auto bytes = folder.read(sync::path_in(sync::kSnapshotsFolder, name));
    if (!bytes || sync::sha256_hex(*bytes) != digest) return false;
  }
  for (const auto& [path, ranges] : ledger.segments) {
    if (ranges.empty()) continue;
    if (!segment_matches(folder, ledger, path, ranges, seal_of(seals, path), trust)) return false;
  }
  return true;
}

}  // namespace elvarin::engine
