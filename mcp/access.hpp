// The access file, in which the user switches agent access and editing on or off in the app: the
// guard read again before every tool call.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "sync/library_layout.hpp"

namespace elvarin::mcp {

inline constexpr std::string_view kAccessFileName = sync::kAccessFile;

struct McpAccess {
  bool write = false;
};

struct McpDenied {
  // LibraryMissing: the library folder itself is gone (moved, renamed or deleted while serving).
  enum class Reason { NotEnabled, Unreadable, LibraryMissing };
  Reason reason;

  std::string_view code() const;           // "not_enabled", "unreadable", "library_missing"
  std::string_view agent_message() const;  // English, for the denial text agents read
  std::string_view french_text() const;    // the terminal's wording, also the display
};

using AccessResult = std::expected<McpAccess, McpDenied>;
// Reads the access file again at every call.
using AccessCheck = std::function<AccessResult()>;

// Reads <library>/mcp-access.json; a file that cannot be read at all denies with not_enabled, or with
// library_missing when the library folder itself is not there.
AccessResult check_library_access(const std::filesystem::path& library);
// The decision alone: the file's content, or nothing when it could not be read. Not JSON (a NUL byte
// included), a repeated top-level key, a non-object, or "version"/"enabled"/"write" of the wrong type
// (null included) or out of range deny with unreadable; "enabled" false or absent denies with
// not_enabled.
AccessResult resolve_mcp_access(std::optional<std::string_view> content);

}  // namespace elvarin::mcp
