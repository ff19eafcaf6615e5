// Which kind of file system holds a path, for what a caller may trust of its files' metadata. A
// network file system stamps files with its server's clock and may report changes late; FAT and exFAT
// keep coarse local times and no inodes that last. Only a local file system keeps the identities of
// platform/file_identity.hpp faithfully.
#pragma once

#include <filesystem>

namespace elvarin::platform {

// Network includes FUSE mounts (sshfs, rclone and the like); Removable is FAT and exFAT. Unknown is
// any file system not known to be one of the others, and a path that cannot be looked at.
enum class FileSystemKind { Local, Network, Removable, Unknown };

FileSystemKind file_system_kind(const std::filesystem::path& path);

// Only a file system known to be local is trusted: an unknown one is treated as a network one.
bool trusts_file_identity(FileSystemKind kind);

}  // namespace elvarin::platform
