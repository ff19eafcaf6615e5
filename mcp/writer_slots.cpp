#include "mcp/writer_slots.hpp"

#include <cstdint>
#include <cstdio>
#include <system_error>

#include "mcp/device_names.hpp"
#include "model/text.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace elvarin::mcp {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325;
constexpr std::uint64_t kFnvPrime = 0x100000001b3;

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = kFnvOffsetBasis;
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= kFnvPrime;
  }
  return hash;
}

std::filesystem::path lock_file(const std::filesystem::path& folder, std::string_view key, int slot) {
  return folder / ("elvarin-mcp-" + std::string(key) + "-" + std::to_string(slot) + ".lock");
}

}  // namespace

std::filesystem::path lock_folder() {
  std::filesystem::path home;
  if (auto value = platform::home_folder()) {
    home = std::move(*value);
  } else {
    std::error_code error;
    home = std::filesystem::temp_directory_path(error);
    if (error) home = "/tmp";
  }
  return home / "Library" / "Application Support" / "Elvarin";
}

std::string library_key(const std::filesystem::path& library) {
  const std::string text = model::replace_invalid_utf8(platform::library_identity(library).native());
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(fnv1a(text)));
  return digits;
}

std::optional<WriterSlot> take_writer_slot(const std::filesystem::path& library) {
  return take_writer_slot_in(lock_folder(), library, host_name());
}

std::optional<WriterSlot> take_writer_slot_in(const std::filesystem::path& folder, const std::filesystem::path& library,
                                              std::string_view host) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::nullopt;
  const std::string key = library_key(library);
  for (int slot = 1; slot <= kWriterSlots; ++slot) {
    auto lock = platform::open_lock_file(lock_file(folder, key, slot));
    if (!lock) continue;
    const auto locked = platform::try_lock_exclusive(*lock);
    if (!locked) return std::nullopt;
    if (*locked) return WriterSlot(device_name(host, slot), std::move(*lock));
  }
  return std::nullopt;
}

std::optional<std::string> free_slot_device(const std::filesystem::path& library) {
  return free_slot_device_in(lock_folder(), library, host_name());
}

std::optional<std::string> free_slot_device_in(const std::filesystem::path& folder, const std::filesystem::path& library,
                                               std::string_view host) {
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) {
    if (!platform::could_create_folder(folder)) return std::nullopt;
    return device_name(host, 1);
  }
  if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
  const std::string key = library_key(library);
  for (int slot = 1; slot <= kWriterSlots; ++slot) {
    const std::filesystem::path file = lock_file(folder, key, slot);
    if (!std::filesystem::exists(file, error)) return device_name(host, slot);
    auto lock = platform::open_lock_file(file);
    if (!lock) continue;
    const auto locked = platform::try_lock_exclusive(*lock);
    if (!locked) return std::nullopt;
    if (*locked) return device_name(host, slot);
  }
  return std::nullopt;
}

}  // namespace elvarin::mcp
