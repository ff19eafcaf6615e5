/*
 * Decides whether agents may use a library, and whether they may edit it, from the text of its
 * access file. check_library_access reads the file and passes its content to resolve_mcp_access,
 * which has parse_access_file validate it before looking at the switches. Nothing is kept between
 * calls, so a changed file counts from the next check. A refusal travels as a McpDenied, whose
 * methods word the same reason for programs, agents and the terminal.
 */
#include "mcp/access.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include "mcp/json_text.hpp"
#include "platform/files.hpp"

namespace elvarin::mcp {
namespace {

// What the app wrote; members it leaves out take these defaults.
struct AccessFile {
  // With both defaults false, {} is a valid file that still denies, and {"enabled": true} alone
  // grants reading without writing.
  bool enabled = false;
  bool write = false;
};

// Accepts 0 to 4294967295; -1, 1.0 and "1" all fail, because the parser stores only non-negative
// integers as unsigned.
bool is_version(const Json& value) {
  return value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
}

// Leaves `flag` at its default when the member is absent; false when it is there but not a boolean.
bool read_flag(const Json& document, const char* key, bool& flag) {
  const auto member = document.find(key);
  if (member == document.end()) return true;
  if (!member->is_boolean()) return false;
  flag = member->get<bool>();
  return true;
}

std::optional<AccessFile> parse_access_file(std::string_view content) {
  const auto document = read_json_with_unique_top_keys(content);
  if (!document || !document->is_object()) return std::nullopt;
  // Only the form of the version is checked: a missing one passes, and the number itself selects
  // nothing.
  if (const auto version = document->find("version"); version != document->end() && !is_version(*version)) {
    return std::nullopt;
  }
  AccessFile file;
  // One bad flag rejects the whole file, so a half-filled AccessFile never gets out.
  if (!read_flag(*document, "enabled", file.enabled) || !read_flag(*document, "write", file.write)) {
    return std::nullopt;
  }
  return file;
}

}  // namespace

std::string_view McpDenied::code() const {
  switch (reason) {
    case Reason::NotEnabled: return "not_enabled";
    case Reason::Unreadable: return "unreadable";
    case Reason::LibraryMissing: return "library_missing";
  }
  return {};
}

std::string_view McpDenied::agent_message() const {
  switch (reason) {
    case Reason::NotEnabled: return "the user turned the MCP server off in Elvarin settings";
    case Reason::Unreadable: return "the access file of the library is unreadable";
    case Reason::LibraryMissing:
      return "the library folder cannot be found (moved, renamed or deleted); ask the user to put it back or to "
             "start the server on its new place";
  }
  return {};
}

std::string_view McpDenied::french_text() const {
  switch (reason) {
    case Reason::NotEnabled:
      return "le serveur MCP n'est pas activé : activez-le dans les réglages d'Elvarin (Automatisation)";
    case Reason::Unreadable:
      return "la fiche d'accès du MCP est illisible : désactivez puis réactivez le MCP dans Elvarin";
    case Reason::LibraryMissing:
      return "le dossier de la bibliothèque est introuvable (déplacé, renommé ou supprimé) : remettez-le en place, "
             "ou relancez le serveur sur son nouvel emplacement";
  }
  return {};
}

AccessResult resolve_mcp_access(std::optional<std::string_view> content) {
  if (!content) return std::unexpected(McpDenied{McpDenied::Reason::NotEnabled});
  const std::optional<AccessFile> file = parse_access_file(*content);
  if (!file) return std::unexpected(McpDenied{McpDenied::Reason::Unreadable});
  // This comes before `write` is used, so {"enabled": false, "write": true} denies.
  if (!file->enabled) return std::unexpected(McpDenied{McpDenied::Reason::NotEnabled});
  return McpAccess{file->write};
}

AccessResult check_library_access(const std::filesystem::path& library) {
  const auto content = platform::read_file(library / kAccessFileName);
  if (!content) {
    std::error_code ignored;
    // The error_code overload returns false instead of throwing, so a folder that cannot be
    // examined also counts as missing.
    if (!std::filesystem::is_directory(library, ignored)) return std::unexpected(McpDenied{McpDenied::Reason::LibraryMissing});
    return resolve_mcp_access(std::nullopt);
  }
  return resolve_mcp_access(*content);
}

}  // namespace elvarin::mcp
