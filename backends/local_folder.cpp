#include "backends/local_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "platform/unique_fd.hpp"
#include "model/text.hpp"
#include "platform/platform.hpp"

namespace elvarin::backends {
namespace {

namespace fs = std::filesystem;
using sync::StorageError;

constexpr mode_t kNewFileMode = 0666;  // reduced by the umask
constexpr std::size_t kMinReadBuffer = 4096;

template <typename T = void>
using Result = std::expected<T, StorageError>;

std::unexpected<StorageError> invalid_path(std::string_view path) {
  return std::unexpected(StorageError{StorageError::Kind::InvalidPath, std::string(path)});
}

// Errors carry the caller's relative path, never the full one: that is what the engine reports.
std::unexpected<StorageError> io_error(std::error_code error, std::string_view path) {
  if (error == std::errc::no_such_file_or_directory) {
    return std::unexpected(StorageError{StorageError::Kind::NotFound, std::string(path)});
  }
  return std::unexpected(StorageError{StorageError::Kind::Io, std::string(path) + " : " + error.message()});
}

std::error_code last_error() { return {errno, std::generic_category()}; }

Result<> ensure_parent(const fs::path& full, std::string_view path) {
  const fs::path parent = full.parent_path();
  if (parent.empty()) return {};
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return io_error(error, path);
  return {};
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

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

// A new file, or a file renamed into place, survives a crash only once its folder entry is on stable
// storage too, and so are the entries of any folder created for it: sync every folder from the file's
// own up to the library root.
std::error_code sync_folders_up_to(const fs::path& file, const fs::path& root) {
  const fs::path top = root.lexically_normal();
  for (fs::path folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (auto error = platform::sync_directory(folder)) return error;
    if (folder.lexically_normal() == top || folder == folder.parent_path()) break;
  }
  return {};
}

std::expected<void, std::error_code> write_and_rename(const fs::path& temp, const fs::path& target,
                                                      std::string_view bytes) {
  const platform::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode));
  if (!fd) return std::unexpected(last_error());
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (auto error = platform::full_fsync(fd.get())) return std::unexpected(error);
  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace

Result<fs::path> LocalFolder::resolve(std::string_view path) const {
  // The system reads a path only up to its first NUL byte, so "..\0x" would pass the checks below as
  // one name and then open "..".
  if (path.find('\0') != std::string_view::npos) return invalid_path(path);
  const fs::path relative(path);
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) return invalid_path(path);
  if (std::any_of(relative.begin(), relative.end(), [](const fs::path& part) { return part == ".."; })) {
    return invalid_path(path);
  }
  return root_ / relative;
}

Result<std::vector<std::string>> LocalFolder::list(std::string_view folder) {
  auto full = resolve(folder);
  if (!full) return std::unexpected(std::move(full.error()));
  std::error_code error;
  fs::directory_iterator entry(*full, error);
  if (error == std::errc::no_such_file_or_directory) return std::vector<std::string>();
  std::vector<std::string> names;
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    names.push_back(model::replace_invalid_utf8(entry->path().filename().native()));
  }
  if (error) return io_error(error, folder);
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::string> LocalFolder::read(std::string_view file) { return read_from(file, 0); }

Result<std::string> LocalFolder::read_from(std::string_view file, std::uint64_t offset) {
  auto full = resolve(file);
  if (!full) return std::unexpected(std::move(full.error()));
  const platform::UniqueFd fd(::open(full->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return io_error(last_error(), file);
  auto content = read_rest(fd.get(), offset);
  if (!content) return io_error(content.error(), file);
  return std::move(*content);
}

Result<> LocalFolder::append(std::string_view file, std::string_view bytes) {
  auto full = resolve(file);
  if (!full) return std::unexpected(std::move(full.error()));
  if (auto parent = ensure_parent(*full, file); !parent) return parent;
  // O_APPEND puts every write at the current end, even after another process has appended.
  platform::UniqueFd fd(::open(full->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  const bool created = !fd && errno == ENOENT;
  if (created) fd = platform::UniqueFd(::open(full->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kNewFileMode));
  if (!fd) return io_error(last_error(), file);
  if (auto written = write_all(fd.get(), bytes); !written) return io_error(written.error(), file);
  if (auto error = platform::full_fsync(fd.get())) return io_error(error, file);
  if (created) {
    if (auto error = sync_folders_up_to(*full, root_)) return io_error(error, file);
  }
  return {};
}

Result<> LocalFolder::write_atomic(std::string_view file, std::string_view bytes) {
  auto full = resolve(file);
  if (!full) return std::unexpected(std::move(full.error()));
  const fs::path name = full->filename();
  if (name.empty() || name == ".") return invalid_path(file);
  if (auto parent = ensure_parent(*full, file); !parent) return parent;
  // The temporary file sits next to the target, on the same file system, so the rename is atomic.
  const fs::path temp = full->parent_path() / ("." + name.native() + ".tmp-" + std::to_string(::getpid()));
  if (auto written = write_and_rename(temp, *full, bytes); !written) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return io_error(written.error(), file);
  }
  if (auto error = sync_folders_up_to(*full, root_)) return io_error(error, file);
  return {};
}

}  // namespace elvarin::backends
