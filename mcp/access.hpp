// The two guards between an agent and the library: the access file, in which the user switches agent
// access and editing on or off in the app, and the writer slots, eight lock files per library that give
// each writing server of one user on one machine its own device identity.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace elvarin::mcp {

inline constexpr std::string_view kAccessFileName = "mcp-access.json";
inline constexpr int kWriterSlots = 8;

struct McpAccess {
  bool write = false;
};

struct McpDenied {
  enum class Reason { NotEnabled, Unreadable };
  Reason reason;

  std::string_view code() const;           // "not_enabled", "unreadable"
  std::string_view agent_message() const;  // English, for the denial text agents read
  std::string_view french_text() const;    // the terminal's wording, also the display
};

using AccessResult = std::expected<McpAccess, McpDenied>;
// Reads the access file again at every call.
using AccessCheck = std::function<AccessResult()>;

// Reads <library>/mcp-access.json; a file that cannot be read at all denies with not_enabled.
AccessResult check_library_access(const std::filesystem::path& library);
// The decision alone: the file's content, or nothing when it could not be read. Not JSON, a repeated
// top-level key, a non-object, or "version"/"enabled"/"write" of the wrong type (null included) or out
// of range deny with unreadable; "enabled" false or absent denies with not_enabled.
AccessResult resolve_mcp_access(std::optional<std::string_view> content);

// An exclusive lock on one slot file, held for the life of the process; dropping it releases the lock.
class WriterSlot {
 public:
  // Takes ownership of `fd`, an open lock file on which this process holds the exclusive lock.
  WriterSlot(std::string device, int fd) : device_(std::move(device)), lock_(fd) {}
  WriterSlot(WriterSlot&& other) noexcept;
  WriterSlot& operator=(WriterSlot&& other) noexcept;
  WriterSlot(const WriterSlot&) = delete;
  WriterSlot& operator=(const WriterSlot&) = delete;
  ~WriterSlot();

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
// The first usable of HOSTNAME, COMPUTERNAME, HOST and the output of `hostname`, cleaned; "" without one.
std::string host_name();
// Trimmed, cut at the first '.', every character but [A-Za-z0-9_] made a '-', hyphens stripped at both
// ends, at most 32 characters: "My Mac.local" gives "My-Mac", a name of symbols only gives "".
std::string clean_host_name(std::string_view raw);
// "mcp-<host>" for slot 1, "mcp-<host>-<n>" after; "mcp" / "mcp-<n>" without a host name.
std::string device_name(std::string_view host, int slot);

// The lowest free of the eight slots of this library in lock_folder(), named after host_name(); nothing
// when all are held or the lock folder cannot be created or used.
std::optional<WriterSlot> take_writer_slot(const std::filesystem::path& library);
// The same with the lock folder (created with its parents) and the cleaned host name given.
std::optional<WriterSlot> take_writer_slot_in(const std::filesystem::path& folder, const std::filesystem::path& library,
                                              std::string_view host);

}  // namespace elvarin::mcp
