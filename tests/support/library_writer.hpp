// Writes library folders the way the app and other devices do, for tests and benchmarks: journal
// lines, device records with seals, zstd snapshots (compressed here, in test code only), access files
// and file-sync placeholders. Never installed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sync/journal.hpp"
#include "sync/library.hpp"
#include "tests/support/files.hpp"

namespace elvarin::testing {

// Every function here throws std::runtime_error when a file cannot be written or read: a test whose
// library could not be laid out means nothing.

using sync::kAccessFile;

// An operation as another device would write it; `id` is "<device>-<seq>".
sync::Op make_set(std::string_view device, std::uint64_t seq, std::uint64_t wall_ms, std::uint32_t counter,
                  std::string_view entity, std::string_view entity_id, sync::Fields fields);
sync::Op make_delete(std::string_view device, std::uint64_t seq, std::uint64_t wall_ms, std::uint32_t counter,
                     std::string_view entity, std::string_view entity_id);

// "log/<device>/000042.jsonl"
std::string segment_path(std::string_view device, std::uint32_t number);
// Where a file-sync service leaves the placeholder of a file it has not downloaded yet:
// "log/d/000003.jsonl" gives "log/d/.000003.jsonl.icloud".
std::string icloud_placeholder(std::string_view relative);

class LibraryWriter {
 public:
  explicit LibraryWriter(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }

  // Appends the operations as journal lines to log/<device>/<segment>.
  void append_ops(std::string_view device, std::string_view segment, const std::vector<sync::Op>& ops) const;
  // Appends raw bytes (half lines, damaged lines) to any file of the library.
  void append_raw(std::string_view relative, std::string_view bytes) const;
  void write_file(std::string_view relative, std::string_view bytes) const;
  std::string read_file(std::string_view relative) const;
  bool exists(std::string_view relative) const;

  // The seal of log/<device>/<segment> as it is now (the whole file).
  sync::SegmentSeal seal_of(std::string_view device, std::string_view segment) const;
  void write_device_record(const sync::DeviceInfo& info) const;
  // The segment names in log/<device>/, ascending (none when the folder is absent); placeholders and
  // other entries are left out.
  std::vector<std::string> segments_of(std::string_view device) const;
  // Seals every segment of the device but the greatest, and writes its record (replacing any earlier one).
  void seal_all_but_last(std::string_view device, std::uint64_t last_active_ms = 0) const;

  // snapshots/<name>, zstd-compressed JSON in the app's format.
  void write_snapshot(std::string_view name, const sync::Snapshot& snapshot) const;

  // mcp-access.json as the app writes it: {"version": 1, "enabled": ..., "write": ...}
  void write_access(bool enabled, bool write) const;
  void write_access_raw(std::string_view text) const;

  // A placeholder left by a file-sync service for a file not downloaded yet, e.g.
  // log/<device>/.000003.jsonl.icloud.
  void place_placeholder(std::string_view relative) const;

 private:
  std::filesystem::path full_path(std::string_view relative) const;

  std::filesystem::path root_;
};

// The snapshot's JSON text before compression, compact, keys in the order schema, author, created_ms,
// covers, seqs, ops, each op in its journal form (exposed for tests of the decoder).
std::string snapshot_json(const sync::Snapshot& snapshot);
// One zstd frame.
std::string zstd_compress(std::string_view bytes);

}  // namespace elvarin::testing
