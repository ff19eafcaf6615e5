#include "backends/local_folder.hpp"

#include <algorithm>
#include <system_error>

#include "model/text.hpp"
#include "platform/file_system_kind.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace elvarin::backends {
namespace {

namespace fs = std::filesystem;
using sync::StorageError;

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
  if (error == std::errc::not_a_directory) {
    return std::unexpected(StorageError{StorageError::Kind::NotAFolder, std::string(path)});
  }
  if (error == std::errc::is_a_directory) {
    return std::unexpected(StorageError{StorageError::Kind::NotAFile, std::string(path)});
  }
  return std::unexpected(StorageError{StorageError::Kind::Io, std::string(path) + " : " + error.message()});
}

// Both canonical: `inner` is `outer` or lies below it.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

Result<> ensure_parent(const fs::path& full, std::string_view path) {
  const fs::path parent = full.parent_path();
  if (parent.empty()) return {};
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return io_error(error, path);
  return {};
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
  if (auto inside = check_links(relative, path); !inside) return std::unexpected(std::move(inside.error()));
  return root_ / relative;
}

// A synced folder may hold links made on another device, by another person: nothing is read or
// written through one that leads out of the library. Each existing component is looked at, so a link
// anywhere on the way counts, not only the last one.
Result<> LocalFolder::check_links(const fs::path& relative, std::string_view path) const {
  fs::path walked = root_;
  for (const fs::path& part : relative) {
    walked /= part;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(walked, error);
    if (error == std::errc::no_such_file_or_directory || status.type() == fs::file_type::not_found) return {};
    if (error) return io_error(error, path);
    if (!fs::is_symlink(status)) continue;
    const auto target = platform::canonical_path(walked);
    if (!target) return io_error(target.error(), path);
    const auto root = platform::canonical_path(root_);
    if (!root) return io_error(root.error(), path);
    if (!lies_within(*target, *root)) {
      return std::unexpected(StorageError{StorageError::Kind::OutsideLibrary, std::string(path)});
    }
  }
  return {};
}

Result<std::vector<std::string>> LocalFolder::list(std::string_view folder) {
  auto full = resolve(folder);
  if (!full) return std::unexpected(std::move(full.error()));
  auto entries = platform::folder_entries(*full);
  if (!entries) {
    if (entries.error() == std::errc::no_such_file_or_directory) return std::vector<std::string>();
    return io_error(entries.error(), folder);
  }
  std::vector<std::string> names = std::move(*entries);
  for (auto& name : names) {
    if (!model::is_valid_utf8(name)) name = model::replace_invalid_utf8(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::string> LocalFolder::read(std::string_view file) { return read_from(file, 0); }

Result<std::string> LocalFolder::read_from(std::string_view file, std::uint64_t offset) {
  auto full = resolve(file);
  if (!full) return std::unexpected(std::move(full.error()));
  auto content = platform::read_file(*full, offset);
  if (!content) return io_error(content.error(), file);
  return std::move(*content);
}

Result<> LocalFolder::append(std::string_view file, std::string_view bytes) {
  auto full = resolve(file);
  if (!full) return std::unexpected(std::move(full.error()));
  if (auto parent = ensure_parent(*full, file); !parent) return parent;
  const auto appended = platform::append_to_file(*full, bytes);
  if (!appended) return io_error(appended.error(), file);
  if (*appended == platform::Appended::Created) {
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
  if (auto replaced = platform::replace_file(*full, bytes); !replaced) return io_error(replaced.error(), file);
  if (auto error = sync_folders_up_to(*full, root_)) return io_error(error, file);
  return {};
}

std::optional<platform::FileIdentity> LocalFolder::identity(std::string_view file) {
  auto full = resolve(file);
  if (!full) return std::nullopt;
  // A folder inside the library may be another file system's mount point.
  if (!platform::trusts_file_identity(platform::file_system_kind(*full))) return std::nullopt;
  auto identity = platform::identity_of(*full);
  if (!identity) return std::nullopt;
  return *identity;
}

bool LocalFolder::identities_trusted() { return platform::trusts_file_identity(platform::file_system_kind(root_)); }

}  // namespace elvarin::backends
