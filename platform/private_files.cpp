#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace elvarin::platform {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

std::error_code last_error() { return {errno, std::generic_category()}; }

std::unexpected<PrivateRefusal> refused(NotPrivate reason, std::error_code error = {}) {
  return std::unexpected(PrivateRefusal{reason, error});
}

// Why the open of `path` failed, from what stands there now.
PrivateRefusal why_unopened(const fs::path& path, int open_errno, bool want_folder) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return {NotPrivate::Missing, {}};
    return {NotPrivate::Unopenable, last_error()};
  }
  if (S_ISLNK(status.st_mode)) return {NotPrivate::Link, {}};
  if (want_folder && !S_ISDIR(status.st_mode)) return {NotPrivate::WrongKind, {}};
  return {NotPrivate::Unopenable, {open_errno, std::generic_category()}};
}

// The checks on what was opened, whatever the name points to by now.
std::expected<struct stat, PrivateRefusal> owned_by_us(int fd, bool want_folder) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return refused(NotPrivate::Unopenable, last_error());
  if (want_folder ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode)) return refused(NotPrivate::WrongKind);
  if (status.st_uid != ::geteuid()) return refused(NotPrivate::OtherOwner);
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refused(NotPrivate::OthersMayWrite);
  return status;
}

// Opens `name` inside `folder` for reading, with `create` 0 or O_CREAT; why not when it fails.
std::expected<UniqueFd, PrivateRefusal> open_file_no_follow(int folder, const std::string& name, int create) {
  // O_NONBLOCK: a FIFO planted under the name must not hang the start.
  UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | create | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPrivateFileMode));
  if (fd) return fd;
  const int open_errno = errno;
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return refused(NotPrivate::Missing);
    return refused(NotPrivate::Unopenable, last_error());
  }
  if (S_ISLNK(status.st_mode)) return refused(NotPrivate::Link);
  return refused(NotPrivate::Unopenable, {open_errno, std::generic_category()});
}

UniqueFd open_folder_no_follow(const fs::path& folder) {
  return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::expected<UniqueFd, PrivateRefusal> open_private_folder(const fs::path& folder, bool create) {
  UniqueFd fd = open_folder_no_follow(folder);
  if (!fd && errno == ENOENT && create) {
    std::error_code error;
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
    if (error) return refused(NotPrivate::Unopenable, error);
    // Another process may create it at the same moment: the checks below then judge its folder.
    if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
      return refused(NotPrivate::Unopenable, last_error());
    }
    fd = open_folder_no_follow(folder);
  }
  if (!fd) return std::unexpected(why_unopened(folder, errno, true));
  auto status = owned_by_us(fd.get(), true);
  if (!status) return std::unexpected(status.error());
  // Read access for others is ours to take back; write access would have let them plant files already.
  if (create && (status->st_mode & 077) != 0 && ::fchmod(fd.get(), kPrivateFolderMode) != 0) {
    return refused(NotPrivate::Unopenable, last_error());
  }
  return fd;
}

std::expected<PrivateFile, PrivateRefusal> open_private_file(int folder, const std::string& name) {
  auto fd = open_file_no_follow(folder, name, 0);
  if (!fd) return std::unexpected(fd.error());
  auto status = owned_by_us(fd->get(), false);
  if (!status) return std::unexpected(status.error());
  return PrivateFile{std::move(*fd), static_cast<std::uint64_t>(status->st_size)};
}

std::expected<UniqueFd, PrivateRefusal> open_or_create_private_file(int folder, const std::string& name) {
  auto fd = open_file_no_follow(folder, name, O_CREAT);
  if (!fd) return std::unexpected(fd.error());
  if (auto status = owned_by_us(fd->get(), false); !status) return std::unexpected(status.error());
  return std::move(*fd);
}

}  // namespace elvarin::platform
