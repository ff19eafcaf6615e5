// The writer slots: eight lock files per library, in a lock folder of the user's, that give each
// writing server of one user on one machine its own device name and so its own journal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace elvarin::mcp {

inline constexpr int kWriterSlots = 8;

// An exclusive lock on one slot file, held for the life of the process; dropping it releases the lock.
class WriterSlot {
 public:
  // Takes `lock`, an open slot file on which this process holds the exclusive lock.
  WriterSlot(std::string device, platform::UniqueFd lock) : device_(std::move(device)), lock_(std::move(lock)) {}

  const std::string& device() const { return device_; }

 private:
  std::string device_;
  platform::UniqueFd lock_;
};

// HOME (the system's temporary folder when HOME is unset or empty) / Library / Application Support / Elvarin
std::filesystem::path lock_folder();
// 16 lower-case hex digits of FNV-1a 64 over the canonical path as UTF-8 (invalid bytes as U+FFFD); the
// path as typed is hashed when it cannot be made canonical, e.g. when it does not exist.
std::string library_key(const std::filesystem::path& library);

// The lowest free of the eight slots of this library in lock_folder(), named after host_name(); nothing
// when all are held or the lock folder cannot be created or used.
std::optional<WriterSlot> take_writer_slot(const std::filesystem::path& library);
// The same with the lock folder (created with its parents) and the cleaned host name given.
std::optional<WriterSlot> take_writer_slot_in(const std::filesystem::path& folder, const std::filesystem::path& library,
                                              std::string_view host);

// The device name of the lowest free slot, found without creating the lock folder or a lock file (a slot
// whose file does not exist is free) and without keeping any lock: what the next server would get.
// Nothing when all are held or the lock folder cannot be used.
std::optional<std::string> free_slot_device(const std::filesystem::path& library);
// The same with the lock folder and the cleaned host name given.
std::optional<std::string> free_slot_device_in(const std::filesystem::path& folder, const std::filesystem::path& library,
                                               std::string_view host);

}  // namespace elvarin::mcp
