// Folders and files that only this user can have made or changed, opened so that nobody can swap
// a link or another user's file under the name in between: folders without following a link, files
// relative to the folder's descriptor, each checked on what was opened.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace elvarin::platform {

// Why a folder or a file is not provably this user's own.
enum class NotPrivate : std::uint8_t {
  Missing,
  Link,            // a symbolic link stands at the name
  WrongKind,       // not a folder (for a folder), not a regular file (for a file)
  OtherOwner,      // owned by another user than the effective one
  OthersMayWrite,  // group or others may write to it
  Unopenable,      // the system refused to open or inspect it (see the error)
};

struct PrivateRefusal {
  NotPrivate reason = NotPrivate::Unopenable;
  std::error_code error;  // set for Unopenable
};

// Opens `folder` when it is a real folder of the effective user that nobody else may write to. With
// `create`, a missing folder is created 0700 (its missing parents too, with the umask's mode) and a
// folder of ours that others may read is narrowed to 0700 through its descriptor.
std::expected<UniqueFd, PrivateRefusal> open_private_folder(const std::filesystem::path& folder, bool create);

struct PrivateFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens `name` inside the open `folder` for reading, when it is a regular file of the effective user
// that nobody else may write to.
std::expected<PrivateFile, PrivateRefusal> open_private_file(int folder, const std::string& name);

// Opens `name` inside the open `folder` (for locking, platform/files.hpp, or to have it created with
// the right mode before another library opens it), created 0600 when missing, when it is a regular
// file of the effective user that nobody else may write to. A link at the name is never followed,
// not even to create what it points to.
std::expected<UniqueFd, PrivateRefusal> open_or_create_private_file(int folder, const std::string& name);

}  // namespace elvarin::platform
