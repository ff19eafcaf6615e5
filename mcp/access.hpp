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

AccessResult check_library_access(const std::filesystem::path& library);
// The decision alone: the file's content, or nothing when it could not be read.
AccessResult resolve_mcp_access(std::optional<std::string_view> content);

// An exclusive lock on one slot file, held for the life of the process; dropping it releases the lock.
class WriterSlot {
 public:
  WriterSlot(std::string device, int fd) : device_(std::move(device)), fd_(fd) {}
  WriterSlot(WriterSlot&& other) noexcept;
  WriterSlot& operator=(WriterSlot&& other) noexcept;
  WriterSlot(const WriterSlot&) = delete;
  WriterSlot& operator=(const WriterSlot&) = delete;
  ~WriterSlot();

  const std::string& device() const { return device_; }

 private:
  std::string device_;
  int fd_ = -1;
};

// HOME (or the temporary folder) / Library / Application Support / Elvarin
std::filesystem::path lock_folder();
// 16 hex digits of FNV-1a over the canonical path (the path as typed when it cannot be made canonical).
std::string library_key(const std::filesystem::path& library);
// HOSTNAME, COMPUTERNAME, HOST, then the `hostname` command, cleaned for a device name.
std::string host_name();
std::string clean_host_name(std::string_view raw);
// "mcp-<host>" for slot 1, "mcp-<host>-<n>" after; "mcp" / "mcp-<n>" without a host name.
std::string device_name(std::string_view host, int slot);

std::optional<WriterSlot> take_writer_slot(const std::filesystem::path& library);
std::optional<WriterSlot> take_writer_slot_in(const std::filesystem::path& folder, const std::filesystem::path& library,
                                              std::string_view host);

}  // namespace elvarin::mcp
