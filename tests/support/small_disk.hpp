// A small tmpfs mounted for one test, to make a full disk or a read-only file system real: permission
// bits cannot do it, since the tests run as root. Mounting needs root and a system that allows it;
// `unavailable` then says why, and the test skips with that text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/files.hpp"

namespace elvarin::testing {

class SmallDisk {
 public:
  explicit SmallDisk(std::size_t kib = 512);
  ~SmallDisk();  // unmounts
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Why the disk could not be mounted; nothing once it is.
  const std::optional<std::string>& unavailable() const { return unavailable_; }
  const std::filesystem::path& path() const { return mount_point_.path(); }

  // Takes every free byte with one file; `free_space` removes it.
  void fill() const;
  void free_space() const;
  // Throw std::runtime_error when the remount fails.
  void remount_read_only() const;
  void remount_writable() const;

 private:
  TempDir mount_point_;
  std::optional<std::string> unavailable_;
};

}  // namespace elvarin::testing
