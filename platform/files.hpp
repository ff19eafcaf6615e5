// Files as the rest of the program uses them: read whole, appended to, replaced durably, flushed to
// stable storage. Errors are the operating system's error codes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/unique_fd.hpp"

namespace elvarin::platform {

// Flushes a file's data to stable storage: F_FULLFSYNC on macOS (a plain fsync there only reaches the
// drive's cache), fsync elsewhere.
std::error_code full_fsync(int fd);

// Puts a folder's entries (a file just created or renamed into it) on stable storage. A file system
// that cannot sync a folder is not an error: its entries are as durable as they get.
std::error_code sync_directory(const std::filesystem::path& folder);

// The file's bytes from `offset` to its end, however far the file grows while it is read; empty when
// `offset` is at or past the end. A folder fails with is_a_directory.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, std::uint64_t offset = 0);

// The names in a folder (symbolic links followed), "." and ".." left out, in the system's order. A
// missing folder fails with no_such_file_or_directory, a file with not_a_directory.
std::expected<std::vector<std::string>, std::error_code> folder_entries(const std::filesystem::path& folder);

// The names in the open `folder`, "." and ".." left out, in the system's order.
std::expected<std::vector<std::string>, std::error_code> entries_at(int folder);

// Removes the file `name` from the open `folder`.
std::expected<void, std::error_code> remove_at(int folder, const std::string& name);

// Reads exactly `size` bytes of `fd` at `offset`; a file that ends before fails with io_error.
std::expected<void, std::error_code> read_exactly(int fd, std::uint64_t offset, void* buffer, std::size_t size);

// `path` (symbolic links followed) is a regular file this process may execute.
bool is_executable_file(const std::filesystem::path& path);

enum class Appended { ToExisting, Created };

// `folder`, or when it is missing its nearest existing ancestor, is a folder this process may create
// entries in: making it and files in it would not fail for want of a folder or of the right to write.
bool could_create_folder(const std::filesystem::path& folder);

// Writes `bytes` at the file's end, after whatever another process appended meanwhile, creating the
// file (not its folder) when it is missing, and flushes it to stable storage. Says whether the file was
// created: its folder entry is then not yet durable (sync_directory).
std::expected<Appended, std::error_code> append_to_file(const std::filesystem::path& path, std::string_view bytes);

// Replaces `target` so that a crash leaves either the old file or the new one whole: writes `bytes` to
// a new temporary file beside it (platform/temporary_files.hpp), with `permissions` when given
// (otherwise the umask's), flushes it, and renames it over `target`. When a step fails the temporary
// file is removed and the target is untouched. The folder's entry is not synced: call sync_directory
// after.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                                  std::optional<std::filesystem::perms> permissions = std::nullopt);

// The same for the file named `target` inside the open folder `folder`, which no later change to the
// path leading to it can redirect. While it runs a termination signal removes the temporary file
// (platform/termination.hpp); once `abandon` is set it stops writing, removes the temporary file and
// fails with operation_canceled.
std::expected<void, std::error_code> replace_file_at(int folder, const std::string& target, std::string_view bytes,
                                                     std::optional<std::filesystem::perms> permissions = std::nullopt,
                                                     const std::atomic<bool>* abandon = nullptr);

// Opens `path` for locking, creating it when missing and leaving its content as it is.
std::expected<UniqueFd, std::error_code> open_lock_file(const std::filesystem::path& path);

// Takes the exclusive lock on an open file without waiting: false while another holder has it. The
// lock belongs to the open file description (flock), so a second open of the same file in this same
// process conflicts too, and it lasts until the descriptor is closed.
std::expected<bool, std::error_code> try_lock_exclusive(const UniqueFd& file);

// Waits until no holder has the exclusive lock on the open file (its holder gave it back, or ended),
// for at most `bound`: false when the bound passed first. Takes no lock that outlasts the call.
std::expected<bool, std::error_code> wait_until_unlocked(const UniqueFd& file, std::chrono::milliseconds bound);

}  // namespace elvarin::platform
