#include "platform/file_system_kind.hpp"

#if defined(__APPLE__)
#include <sys/mount.h>
#include <sys/param.h>
#else
#include <sys/vfs.h>
#endif

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace elvarin::platform {
namespace {

#if defined(__APPLE__)

// By the name the kernel gives the file system type; macFUSE mounts may claim to be local.
FileSystemKind kind_of(std::string_view type, bool local) {
  constexpr std::string_view kNetwork[] = {"nfs", "smbfs", "afpfs", "webdav", "cifs", "macfuse", "osxfuse", "ftp"};
  constexpr std::string_view kRemovable[] = {"msdos", "exfat"};
  constexpr std::string_view kLocal[] = {"apfs", "hfs"};
  for (const auto name : kNetwork) {
    if (type == name) return FileSystemKind::Network;
  }
  if (!local) return FileSystemKind::Network;
  for (const auto name : kRemovable) {
    if (type == name) return FileSystemKind::Removable;
  }
  for (const auto name : kLocal) {
    if (type == name) return FileSystemKind::Local;
  }
  return FileSystemKind::Unknown;
}

#else

// The magic numbers statfs reports in f_type (linux/magic.h, and the file systems' own sources for
// those it leaves out).
constexpr auto kKinds = std::to_array<std::pair<std::uint32_t, FileSystemKind>>({
    {0xEF53, FileSystemKind::Local},      // ext2, ext3, ext4
    {0x9123683E, FileSystemKind::Local},  // btrfs
    {0x58465342, FileSystemKind::Local},  // xfs
    {0x01021994, FileSystemKind::Local},  // tmpfs
    {0x858458F6, FileSystemKind::Local},  // ramfs
    {0x794C7630, FileSystemKind::Local},  // overlayfs
    {0x2FC12FC1, FileSystemKind::Local},  // zfs
    {0xF2F52010, FileSystemKind::Local},  // f2fs
    {0xCA451A4E, FileSystemKind::Local},  // bcachefs
    {0x52654973, FileSystemKind::Local},  // reiserfs
    {0x3153464A, FileSystemKind::Local},  // jfs
    {0x6969, FileSystemKind::Network},        // nfs
    {0x517B, FileSystemKind::Network},        // smb
    {0xFF534D42, FileSystemKind::Network},    // cifs
    {0xFE534D42, FileSystemKind::Network},    // smb2
    {0x65735546, FileSystemKind::Network},    // fuse: sshfs, rclone and others
    {0x5346414F, FileSystemKind::Network},    // afs
    {0x6B414653, FileSystemKind::Network},    // kafs
    {0x00C36400, FileSystemKind::Network},    // ceph
    {0x01021997, FileSystemKind::Network},    // 9p
    {0x73757245, FileSystemKind::Network},    // coda
    {0x786F4256, FileSystemKind::Network},    // vboxsf
    {0x0BD00BD0, FileSystemKind::Network},    // lustre
    {0x4D44, FileSystemKind::Removable},      // msdos, vfat
    {0x2011BAB0, FileSystemKind::Removable},  // exfat
});

#endif

}  // namespace

FileSystemKind file_system_kind(const std::filesystem::path& path) {
  struct statfs status {};
  if (::statfs(path.c_str(), &status) != 0) return FileSystemKind::Unknown;
#if defined(__APPLE__)
  return kind_of(status.f_fstypename, (status.f_flags & MNT_LOCAL) != 0);
#else
  // f_type is a signed word on some architectures: the magic is its low 32 bits.
  const auto magic = static_cast<std::uint32_t>(status.f_type);
  for (const auto& [number, kind] : kKinds) {
    if (number == magic) return kind;
  }
  return FileSystemKind::Unknown;
#endif
}

bool trusts_file_identity(FileSystemKind kind) { return kind == FileSystemKind::Local; }

}  // namespace elvarin::platform
