#include "platform/environment.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace elvarin::platform {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> home_folder() {
  auto home = variable("HOME");
  if (!home) return std::nullopt;
  return std::filesystem::path(std::move(*home));
}

std::filesystem::path application_settings_folder(const std::filesystem::path& home,
                                                  const std::optional<std::string>& config_home) {
#if defined(__APPLE__)
  (void)config_home;
  return home / "Library" / "Application Support";
#else
  return config_home ? std::filesystem::path(*config_home) : home / ".config";
#endif
}

std::expected<std::filesystem::path, std::error_code> executable_path() {
#if defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return std::filesystem::path(buffer.data());
#else
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error);
  return path;
#endif
}

long process_id() { return static_cast<long>(::getpid()); }

}  // namespace elvarin::platform
