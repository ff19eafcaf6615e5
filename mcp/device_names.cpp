/*
 * Builds the name under which a writer's device is known, from the machine's host name and a slot
 * number. A raw name is looked up first, then cleaned to ASCII letters, digits, underscores and
 * hyphens, and last joined with prefix and slot. An empty string stands for "no usable name" from
 * the lookup to the joining.
 */
#include "mcp/device_names.hpp"

#include <algorithm>
#include <cstddef>

#include "model/text.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace elvarin::mcp {
namespace {

constexpr std::size_t kHostNameLimit = 32;
constexpr std::string_view kDevicePrefix = "mcp";
constexpr const char* kHostNameVariables[] = {"HOSTNAME", "COMPUTERNAME", "HOST"};

// The raw text is judged before cleaning, so a name such as "---" is usable here although
// clean_host_name turns it into "".
bool is_usable_host(std::string_view raw) { return model::is_valid_utf8(raw) && !model::trim_white_space(raw).empty(); }

std::string raw_host_name() {
  for (const char* variable : kHostNameVariables) {
    if (const auto value = platform::variable(variable); value && is_usable_host(*value)) return *value;
  }
  // The exit status does not matter: whatever valid name it printed will do.
  if (const auto output = platform::run_captured({"hostname"}); output && is_usable_host(output->out)) return output->out;
  return {};
}

bool is_name_character(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string host_name() { return clean_host_name(raw_host_name()); }

std::string clean_host_name(std::string_view raw) {
  std::string_view name = model::trim_white_space(raw);
  // Without a dot, find gives npos and substr keeps the whole name.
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
  // Only ASCII is left by now, so a cut by bytes cannot split a character. The min matters because
  // resize would pad a shorter name with NUL bytes.
  cleaned.resize(std::min(cleaned.size(), kHostNameLimit));
  return cleaned;
}

std::string device_name(std::string_view host, int slot) {
  std::string name(kDevicePrefix);
  if (!host.empty()) name.append("-").append(host);
  // Host "My-Mac" gives "mcp-My-Mac" for slot 1 and "mcp-My-Mac-2" for slot 2.
  if (slot != 1) name.append("-").append(std::to_string(slot));
  return name;
}

}  // namespace elvarin::mcp
