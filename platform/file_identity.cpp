#include "platform/file_identity.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace elvarin::platform {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// The coarsest grain of the local file systems we trust (HFS+, ext3): one second.
constexpr std::int64_t kTimestampGrainNs = kNanosecondsPerSecond;

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * kNanosecondsPerSecond + static_cast<std::int64_t>(time.tv_nsec);
}

}  // namespace

std::expected<FileIdentity, std::error_code> identity_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (S_ISDIR(status.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(status.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
#if defined(__APPLE__)
  const timespec& modified = status.st_mtimespec;
  const timespec& changed = status.st_ctimespec;
#else
  const timespec& modified = status.st_mtim;
  const timespec& changed = status.st_ctim;
#endif
  return FileIdentity{.device = static_cast<std::uint64_t>(status.st_dev),
                      .inode = static_cast<std::uint64_t>(status.st_ino),
                      .size = static_cast<std::uint64_t>(status.st_size),
                      .mtime_ns = nanoseconds(modified),
                      .ctime_ns = nanoseconds(changed)};
}

std::int64_t wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool timestamps_settled(const FileIdentity& identity, std::int64_t taken_at_ns) {
  const std::int64_t settled_before = taken_at_ns - kTimestampGrainNs;
  return identity.mtime_ns < settled_before && identity.ctime_ns < settled_before;
}

}  // namespace elvarin::platform
