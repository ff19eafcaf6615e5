// What the opening's catch-up put into the projection, file by file: the bytes of every segment with a
// digest, the snapshots absorbed, the seals it went by. A later start compares the folder with it to
// know whether a kept copy of the projection still equals a fresh replay. Internal to the engine.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sync/hlc.hpp"
#include "sync/library.hpp"
#include "sync/storage.hpp"

namespace elvarin::engine {

// device -> segment -> seal, as the catch-up found them in the device records.
using SealsByDevice = std::map<std::string, std::map<std::string, sync::SegmentSeal>, std::less<>>;

// Bytes [from, to) of one segment went into the projection. `sha256` is their digest for a live
// segment; a sealed one is checked against its seal instead, as a replay does, and has none.
struct ReadRange {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::string sha256;
};

struct ReadLedger {
  std::map<std::string, std::vector<ReadRange>, std::less<>> segments;  // by log/<device>/<segment>
  std::map<std::string, std::string, std::less<>> snapshots;  // absorbed: name -> digest of the file
  SealsByDevice seals;
  // The newest clock among the operations read, which a replay's clock observes too.
  std::uint64_t newest_wall_ms = 0;
  std::uint32_t newest_counter = 0;

  void note_segment(const std::string& path, std::uint64_t from, std::string_view bytes, bool sealed);
  void note_snapshot(const std::string& name, std::string_view bytes);
  void note_seals(SealsByDevice found) { seals = std::move(found); }
  void note_clock(const sync::Hlc& read);
};

// The seals of each device record as a catch-up goes by them; a device without seals is left out,
// since its segments read live whether it has a record or not.
SealsByDevice seals_of(const std::map<std::string, const sync::DeviceInfo*, std::less<>>& records);

// Whether every seal of `cached` is in `now` unchanged (`now` may hold more: segments sealed since).
bool seals_kept(const SealsByDevice& cached, const SealsByDevice& now);

// Whether every segment that `now` lists and `cached` does not sorts after each segment of the same
// device that `cached` lists: a replay reads a device's segments in that order.
bool read_in_order(const ReadLedger& cached, const ReadLedger& now);

// Whether the folder still holds every byte the ledger lists, as a replay going by `seals` (the
// records' seals now) would read it: each absorbed snapshot with its digest; each segment read live
// with its ranges' digests; each segment sealed now whole up to its seal, matching it, and read no
// further than the seal; a range read sealed only under a seal now. False at the first difference or
// read failure.
bool folder_matches(sync::StorageBackend& folder, const ReadLedger& ledger, const SealsByDevice& seals);

}  // namespace elvarin::engine
