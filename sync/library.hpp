// What a library folder holds besides journal lines: device records with the seals of finished
// segments, and the app's zstd snapshots. Where each file lies is sync/library_layout.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/expected_layout.hpp"
#include "sync/journal.hpp"
#include "sync/library_layout.hpp"

namespace elvarin::sync {

struct SegmentSeal {
  std::uint64_t bytes = 0;  // always just after a line feed, or 0
  bool archived = false;    // before the digest, so that a seal ends without padding
  std::string sha256;       // 64 lower-case hex digits of the first `bytes` bytes
  friend bool operator==(const SegmentSeal&, const SegmentSeal&) = default;
};
static_assert(model::fits_in_expected<SegmentSeal>, "tail padding: see model/expected_layout.hpp");

struct DeviceInfo {
  std::string device;
  std::uint32_t format = 1;
  std::uint64_t last_active_ms = 0;
  std::map<std::string, SegmentSeal> segments;  // by segment name
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// The record as devices/<device>.json holds it: two-space indentation, fixed key order, no final newline.
std::string write_device_info(const DeviceInfo& info);
// Keys in any order, unknown keys ignored; the error is the JSON reader's description.
std::expected<DeviceInfo, std::string> read_device_info(std::string_view text);

// 64 lower-case hex digits. Aborts the process when OpenSSL cannot allocate its digest context: like
// any allocation failure, and better than sealing or checking a segment against a wrong digest.
std::string sha256_hex(std::string_view bytes);

struct SnapshotError {
  enum class Kind { Compression, Json };
  Kind kind;
  std::string text;
  // "decompression failed: {}" or "unreadable snapshot: {}"
  std::string message() const;
};

// device -> segment name -> bytes of that segment included
using Covers = std::map<std::string, std::map<std::string, std::uint64_t>>;
// device -> highest sequence number included
using Seqs = std::map<std::string, std::uint64_t>;

struct Snapshot {
  std::uint32_t schema = 0;
  std::string author;
  std::uint64_t created_ms = 0;
  Covers covers;
  Seqs seqs;
  std::vector<Op> ops;

  // zstd (one or more frames, with or without a recorded size), then JSON. Compression for input that
  // is not complete zstd (empty, cut inside a frame, or 4 GiB of content or more); Json for content that
  // is not one snapshot object with every key above.
  static std::expected<Snapshot, SnapshotError> decode(std::string_view bytes);
};

}  // namespace elvarin::sync
