// One JSON-RPC message as the server reads it, parsed once: a request (id, method, params and the
// `_meta` members the protocol era is read from), or a message that gets no answer or "missing method".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mcp/json_text.hpp"

namespace elvarin::mcp {

inline constexpr std::string_view kProtocolVersionKey = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kClientCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";

// The members of `params._meta` that say which protocol a request speaks; each is absent when `params`
// or `_meta` is no object or lacks it, whatever the member's value when present.
struct RequestMeta {
  std::optional<Json> protocol_version;
  std::optional<Json> client_capabilities;
};

struct Request {
  Json id;  // any JSON value, null included, echoed unchanged
  std::string method;
  Json params;  // null when missing
  RequestMeta meta;
};

// A notification or a client's response: nothing runs and nothing is written.
struct Unanswered {};
// A message with no string method that is no client response: answered "missing method".
struct Malformed {
  Json id;  // the message's `id` member, else null
};

using Message = std::variant<Request, Unanswered, Malformed>;

Message read_message(const Json& message);

// A member of an object, or null when it is missing or `object` is no object.
const Json& member_or_null(const Json& object, std::string_view key);

}  // namespace elvarin::mcp
