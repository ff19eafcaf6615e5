#include "mcp/access.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "mcp/child_process.hpp"
#include "mcp/system_io.hpp"
#include "mcp/unicode_text.hpp"
#include "model/text.hpp"

namespace elvarin::mcp {
namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325;
constexpr std::uint64_t kFnvPrime = 0x100000001b3;
constexpr std::size_t kHostNameLimit = 32;
constexpr std::string_view kDevicePrefix = "mcp";
constexpr const char* kHostNameVariables[] = {"HOSTNAME", "COMPUTERNAME", "HOST"};

// What the app wrote; members it leaves out take these defaults.
struct AccessFile {
  bool enabled = false;
  bool write = false;
};

// The parsed document, or nothing when it is not JSON or repeats a member of the top-level object: the
// reader would otherwise keep the last of two "enabled" and decide on half of what the app wrote.
std::optional<Json> parse_once_per_key(std::string_view content) {
  std::set<std::string> top_keys;
  bool repeated = false;
  const auto track_top_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && !top_keys.insert(parsed.get<std::string>()).second) {
      repeated = true;
    }
    return true;
  };
  Json document = Json::parse(content, track_top_keys, /*allow_exceptions=*/false);
  if (document.is_discarded() || repeated) return std::nullopt;
  return document;
}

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
  const std::optional<Json> document = parse_once_per_key(content);
  if (!document || !document->is_object()) return std::nullopt;
  if (const auto version = document->find("version"); version != document->end() && !is_version(*version)) {
    return std::nullopt;
  }
  AccessFile file;
  if (!read_flag(*document, "enabled", file.enabled) || !read_flag(*document, "write", file.write)) {
    return std::nullopt;
  }
  return file;
}

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = kFnvOffsetBasis;
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= kFnvPrime;
  }
  return hash;
}

bool is_usable_host(std::string_view raw) { return model::is_valid_utf8(raw) && !trim_white_space(raw).empty(); }

std::string raw_host_name() {
  for (const char* variable : kHostNameVariables) {
    if (const auto value = env_value(variable); value && is_usable_host(*value)) return *value;
  }
  // The exit status does not matter: whatever valid name it printed will do.
  if (const auto output = run_captured({"hostname"}); output && is_usable_host(output->out)) return output->out;
  return {};
}

bool is_name_character(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::filesystem::path lock_file(const std::filesystem::path& folder, std::string_view key, int slot) {
  return folder / ("elvarin-mcp-" + std::string(key) + "-" + std::to_string(slot) + ".lock");
}

}  // namespace

std::string_view McpDenied::code() const {
  switch (reason) {
    case Reason::NotEnabled: return "not_enabled";
    case Reason::Unreadable: return "unreadable";
  }
  return {};
}

std::string_view McpDenied::agent_message() const {
  switch (reason) {
    case Reason::NotEnabled: return "the user turned the MCP server off in Elvarin settings";
    case Reason::Unreadable: return "the access file of the library is unreadable";
  }
  return {};
}

std::string_view McpDenied::french_text() const {
  switch (reason) {
    case Reason::NotEnabled:
      return "le serveur MCP n'est pas activé : activez-le dans les réglages d'Elvarin (Automatisation)";
    case Reason::Unreadable:
      return "la fiche d'accès du MCP est illisible : désactivez puis réactivez le MCP dans Elvarin";
  }
  return {};
}

AccessResult resolve_mcp_access(std::optional<std::string_view> content) {
  if (!content) return std::unexpected(McpDenied{McpDenied::Reason::NotEnabled});
  const std::optional<AccessFile> file = parse_access_file(*content);
  if (!file) return std::unexpected(McpDenied{McpDenied::Reason::Unreadable});
  if (!file->enabled) return std::unexpected(McpDenied{McpDenied::Reason::NotEnabled});
  return McpAccess{file->write};
}

AccessResult check_library_access(const std::filesystem::path& library) {
  const std::optional<std::string> content = read_whole_file(library / kAccessFileName);
  if (!content) return resolve_mcp_access(std::nullopt);
  return resolve_mcp_access(*content);
}

WriterSlot::WriterSlot(WriterSlot&& other) noexcept = default;
WriterSlot& WriterSlot::operator=(WriterSlot&& other) noexcept = default;
WriterSlot::~WriterSlot() = default;

std::filesystem::path lock_folder() {
  std::filesystem::path home;
  if (const auto value = env_value("HOME")) {
    home = *value;
  } else {
    std::error_code error;
    home = std::filesystem::temp_directory_path(error);
    if (error) home = "/tmp";
  }
  return home / "Library" / "Application Support" / "Elvarin";
}

std::string library_key(const std::filesystem::path& library) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(library, error);
  const std::string text = model::replace_invalid_utf8(error ? library.native() : canonical.native());
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(fnv1a(text)));
  return digits;
}

std::string host_name() { return clean_host_name(raw_host_name()); }

std::string clean_host_name(std::string_view raw) {
  std::string_view name = trim_white_space(raw);
  name = name.substr(0, name.find('.'));
  std::string cleaned;
  for (const char byte : name) {
    const auto c = static_cast<unsigned char>(byte);
    if (is_name_character(c)) {
      cleaned += byte;
    } else if (!is_utf8_continuation(c)) {
      cleaned += '-';  // one hyphen for a whole multi-byte character
    }
  }
  const auto first = cleaned.find_first_not_of('-');
  if (first == std::string::npos) return {};
  cleaned = cleaned.substr(first, cleaned.find_last_not_of('-') - first + 1);
  cleaned.resize(std::min(cleaned.size(), kHostNameLimit));
  return cleaned;
}

std::string device_name(std::string_view host, int slot) {
  std::string name(kDevicePrefix);
  if (!host.empty()) name += "-" + std::string(host);
  if (slot != 1) name += "-" + std::to_string(slot);
  return name;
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
    platform::UniqueFd lock(::open(lock_file(folder, key, slot).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!lock.valid()) continue;
    // flock belongs to the open file description, so a second open in this same process conflicts too.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return WriterSlot(device_name(host, slot), lock.release());
    if (errno != EWOULDBLOCK) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace elvarin::mcp
