// What the opening's catch-up put into the projection, file by file: the bytes of every segment with a
// digest, the snapshots absorbed, the seals it went by. A later start compares the folder with it to
// know whether a kept copy of the projection still equals a fresh replay. Internal to the engine.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.hpp"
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

// A sealed segment as it was when its bytes last matched its seal and every range read of it: while
// the file keeps that identity it holds those bytes, unless it changed within the times' granularity
// of that check (git's racy-clean rule), which `checked_at_ns` tells.
struct VerifiedFile {
  platform::FileIdentity identity;
  std::int64_t checked_at_ns = 0;
  std::string sha256;  // of the seal it matched
  friend bool operator==(const VerifiedFile&, const VerifiedFile&) = default;
};

// How folder_matches may spare reading sealed segments.
struct IdentityTrust {
  bool allowed = false;       // the folder vouches for its files' identities, and not every byte is to be checked
  std::int64_t now_ns = 0;    // the wall clock, for the files it finds matching
};

struct ReadLedger {
  std::map<std::string, std::vector<ReadRange>, std::less<>> segments;  // by log/<device>/<segment>
  std::map<std::string, std::string, std::less<>> snapshots;  // absorbed: name -> digest of the file
  SealsByDevice seals;
  std::map<std::string, VerifiedFile, std::less<>> verified;  // by log/<device>/<segment>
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
// read failure. With `trust` allowed, a sealed segment still verified (VerifiedFile) is not read, and
// each one read and found matching is noted in `ledger.verified`.
bool folder_matches(sync::StorageBackend& folder, ReadLedger& ledger, const SealsByDevice& seals,
                    const IdentityTrust& trust);

}  // namespace elvarin::engine
