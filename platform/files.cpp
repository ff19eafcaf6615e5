#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <thread>

#include "platform/descriptors.hpp"
#include "platform/temporary_files.hpp"
#include "platform/termination.hpp"

namespace elvarin::platform {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kNewFileMode = 0666;  // reduced by the umask
constexpr std::size_t kMinReadBuffer = 4096;

std::error_code last_error() { return {errno, std::generic_category()}; }

struct CloseFolder {
  void operator()(DIR* folder) const { ::closedir(folder); }
};
using OpenFolder = std::unique_ptr<DIR, CloseFolder>;

// Everything from `offset` to the end of the file, however far the file has grown meanwhile.
std::expected<std::string, std::error_code> read_rest(int fd, std::uint64_t offset) {
  // No file reaches past the largest offset the system can express.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::string();
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(last_error());
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // One byte more than expected, so that reaching the end does not need a larger buffer.
  const std::uint64_t expected = size > offset ? size - offset + 1 : 0;
  std::string content(std::max<std::size_t>(expected, kMinReadBuffer), '\0');
  std::size_t length = 0;
  while (true) {
    if (length == content.size()) content.resize(2 * content.size());
    const ssize_t got =
        ::pread(fd, content.data() + length, content.size() - length, static_cast<off_t>(offset + length));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  content.resize(length);
  return content;
}

constexpr std::size_t kAbandonCheckBytes = std::size_t{1} << 20;

// Writes in parts so that a writer told to stop leaves after at most one part.
std::expected<void, std::error_code> write_unless_abandoned(int fd, std::string_view bytes,
                                                            const std::atomic<bool>* abandon) {
  while (!bytes.empty()) {
    if (abandon && abandon->load()) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    const std::string_view part = bytes.substr(0, kAbandonCheckBytes);
    if (auto written = write_all(fd, part); !written) return written;
    bytes.remove_prefix(part.size());
  }
  return {};
}

std::expected<void, std::error_code> write_flush_rename(int folder, const std::string& target,
                                                        const std::string& temporary, int fd, std::string_view bytes,
                                                        std::optional<fs::perms> permissions,
                                                        const std::atomic<bool>* abandon) {
  // The mode given at creation is reduced by the umask.
  if (permissions && ::fchmod(fd, static_cast<mode_t>(*permissions & fs::perms::mask)) != 0) {
    return std::unexpected(last_error());
  }
  if (auto written = write_unless_abandoned(fd, bytes, abandon); !written) return written;
  if (auto error = full_fsync(fd)) return std::unexpected(error);
  if (abandon && abandon->load()) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  if (::renameat(folder, temporary.c_str(), folder, target.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace

std::error_code full_fsync(int fd) {
#if defined(__APPLE__)
  if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
  // Some file systems (network shares) do not support it; fsync is the best they offer.
#endif
  if (::fsync(fd) == 0) return {};
  return last_error();
}

std::error_code sync_directory(const fs::path& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return last_error();
  std::error_code error = full_fsync(fd.get());
  if (error == std::errc::invalid_argument) error.clear();
  return error;
}

std::expected<std::string, std::error_code> read_file(const fs::path& path, std::uint64_t offset) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return read_rest(fd.get(), offset);
}

std::expected<Appended, std::error_code> append_to_file(const fs::path& path, std::string_view bytes) {
  // O_APPEND puts every write at the current end, even after another process has appended.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  const bool created = !fd && errno == ENOENT;
  if (created) fd = UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kNewFileMode));
  if (!fd) return std::unexpected(last_error());
  if (auto written = write_all(fd.get(), bytes); !written) return std::unexpected(written.error());
  if (auto error = full_fsync(fd.get())) return std::unexpected(error);
  return created ? Appended::Created : Appended::ToExisting;
}

std::expected<void, std::error_code> replace_file_at(int folder, const std::string& target, std::string_view bytes,
                                                     std::optional<fs::perms> permissions,
                                                     const std::atomic<bool>* abandon) {
  auto temporary = create_temporary(folder, target, kNewFileMode);
  if (!temporary) return std::unexpected(temporary.error());
  const RemovedOnTermination on_signal(folder, temporary->name);
  auto replaced =
      write_flush_rename(folder, target, temporary->name, temporary->fd.get(), bytes, permissions, abandon);
  if (!replaced) ::unlinkat(folder, temporary->name.c_str(), 0);
  return replaced;
}

std::expected<void, std::error_code> replace_file(const fs::path& target, std::string_view bytes,
                                                  std::optional<fs::perms> permissions) {
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const fs::path parent = target.parent_path();
  const UniqueFd folder(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(last_error());
  return replace_file_at(folder.get(), name, bytes, permissions);
}

std::expected<UniqueFd, std::error_code> open_lock_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kNewFileMode));
  if (!fd) return std::unexpected(last_error());
  return fd;
}

std::expected<bool, std::error_code> try_lock_exclusive(const UniqueFd& file) {
  if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return std::unexpected(last_error());
}

std::expected<bool, std::error_code> wait_until_unlocked(const UniqueFd& file, std::chrono::milliseconds bound) {
  // flock cannot wait for a bounded time: ask again at short intervals, a delay no opening notices.
  constexpr auto kInterval = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    if (::flock(file.get(), LOCK_SH | LOCK_NB) == 0) {
      ::flock(file.get(), LOCK_UN);
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(last_error());
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kInterval, deadline - now));
  }
}

std::expected<std::vector<std::string>, std::error_code> folder_entries(const fs::path& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return entries_at(fd.get());
}

std::expected<std::vector<std::string>, std::error_code> entries_at(int folder) {
  // fdopendir takes over the descriptor it is given: give it one of its own.
  UniqueFd own(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) return std::unexpected(last_error());
  const OpenFolder open(::fdopendir(own.get()));
  if (!open) return std::unexpected(last_error());
  own.release();
  std::vector<std::string> names;
  while (true) {
    // readdir tells its end from its failure only through errno.
    errno = 0;
    const dirent* entry = ::readdir(open.get());
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return std::unexpected(last_error());
  return names;
}

std::expected<void, std::error_code> remove_at(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> read_exactly(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
  auto* cursor = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t got = ::pread(fd, cursor, size, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    cursor += got;
    offset += static_cast<std::uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
  return {};
}

bool is_executable_file(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool could_create_folder(const fs::path& folder) {
  fs::path existing = folder;
  std::error_code error;
  while (!fs::exists(existing, error) && existing.has_relative_path()) existing = existing.parent_path();
  struct stat status {};
  return ::stat(existing.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && ::access(existing.c_str(), W_OK | X_OK) == 0;
}

}  // namespace elvarin::platform
