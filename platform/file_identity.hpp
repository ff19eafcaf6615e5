// What tells one state of a file from another without reading it: the device and inode that name it,
// its size and its two change times, as git's index keeps them. A file whose identity is unchanged
// since its bytes were checked need not be read again, provided its timestamps had settled when the
// identity was taken (timestamps_settled) and its file system keeps them faithfully
// (platform/file_system_kind.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace elvarin::platform {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // since the epoch
  std::int64_t ctime_ns = 0;  // the last change of the bytes or of the metadata, times included
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// Held in a std::expected: members of one size leave no tail padding (model/expected_layout.hpp).
static_assert(sizeof(FileIdentity) == 5 * sizeof(std::uint64_t));

// The identity of the file a read of `path` would read: symbolic links are followed. Only a regular
// file has one: a folder fails with is_a_directory, anything else (a pipe, a device) with
// invalid_argument.
std::expected<FileIdentity, std::error_code> identity_of(const std::filesystem::path& path);

// Now, in nanoseconds since the epoch, on the clock that stamps files.
std::int64_t wall_clock_ns();

// True when `identity`, taken after `taken_at_ns` (wall_clock_ns() read before it), would show any
// later change to the file. A file system keeps its timestamps at a coarser grain than the clock (a
// second on HFS+ and ext3; Linux stamps files from a clock up to a tick behind), so a file changed
// within one grain of its last stamp can keep the same size and times: git's "racily clean" file.
// Only timestamps a full second before the moment pass.
bool timestamps_settled(const FileIdentity& identity, std::int64_t taken_at_ns);

}  // namespace elvarin::platform
