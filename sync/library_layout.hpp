// The library folder on disk, as every device and the app lay it out (paths relative to its root):
//
//   devices/<device>.json       a device's record: its name, last activity, the seals of its finished
//                               segments; written by that device only, replaced atomically
//   log/<device>/NNNNNN.jsonl   that device's journal, one segment per file, numbered from 000001;
//                               only ever extended at its end, one operation per line
//   snapshots/<name>.json.zst   the app's compressed snapshots; read, never written here
//   mcp-access.json             the user's choice for agents (read by the access check, not the engine)
//
// Device names contain no full stop, so every other name directly in log/ is not a journal folder.
// Around these files a sync service or a desktop leaves others, which readers skip by name:
// `.<name>.icloud`, the placeholder of a file not downloaded yet (reported as pending); `._<name>`
// (AppleDouble metadata) and `~$<name>` (lock files), never library files whatever they end in; and
// `.<name>.tmp-<pid>-<random>`, the temporary file of an atomic replace in progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::sync {

inline constexpr std::string_view kDevicesFolder = "devices";
inline constexpr std::string_view kLogFolder = "log";
inline constexpr std::string_view kSnapshotsFolder = "snapshots";
inline constexpr std::string_view kAccessFile = "mcp-access.json";

inline constexpr std::string_view kRecordSuffix = ".json";
inline constexpr std::string_view kSegmentSuffix = ".jsonl";
inline constexpr std::string_view kSnapshotSuffix = ".json.zst";
inline constexpr std::string_view kPlaceholderSuffix = ".icloud";

inline constexpr std::string_view kFirstSegment = "000001.jsonl";  // a device's journal starts here
inline constexpr std::uint32_t kLastSegmentNumber = 999999;

// False for the names a desktop or a sync service gives its own files beside ours ("._x", "~$x"),
// whatever they end in.
bool is_library_name(std::string_view name);
// A library name ending in ".icloud": a file that exists but is not downloaded yet.
bool is_placeholder(std::string_view name);
// A library name ending in ".json.zst".
bool is_snapshot_name(std::string_view name);
// A library name ending in ".jsonl": read as a segment (other writers may number past 999999).
bool is_segment_file(std::string_view name);
// A library name ending in ".json": the part before it, when that is a possible device name (no full stop).
std::optional<std::string_view> record_device(std::string_view name);

// "000042.jsonl"; numbers above kLastSegmentNumber have no segment name.
std::optional<std::string> segment_name(std::uint32_t number);
// Exactly six ASCII digits followed by ".jsonl".
std::optional<std::uint32_t> segment_number(std::string_view name);

// "devices/<device>.json"
std::string record_path(std::string_view device);
// "log/<device>"
std::string journal_folder(std::string_view device);
// "log/<device>/<segment>"
std::string journal_path(std::string_view device, std::string_view segment);
// "<folder>/<name>"
std::string path_in(std::string_view folder, std::string_view name);

}  // namespace elvarin::sync
