#include "mcp/request.hpp"

#include <utility>

namespace elvarin::mcp {
namespace {

std::optional<Json> member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  return *found;
}

RequestMeta read_meta(const Json& params) {
  const Json& meta = member_or_null(params, "_meta");
  return {.protocol_version = member(meta, kProtocolVersionKey),
          .client_capabilities = member(meta, kClientCapabilitiesKey)};
}

}  // namespace

Message read_message(const Json& message) {
  if (!message.is_object()) return Malformed{nullptr};
  const auto method = message.find("method");
  if (method != message.end() && method->is_string()) {
    const auto id = message.find("id");
    if (id == message.end()) return Unanswered{};  // a notification, whatever its method, runs nothing
    const Json& params = member_or_null(message, "params");
    return Request{.id = *id, .method = method->get<std::string>(), .params = params, .meta = read_meta(params)};
  }
  if (message.contains("result") || message.contains("error")) return Unanswered{};
  return Malformed{member_or_null(message, "id")};
}

const Json& member_or_null(const Json& object, std::string_view key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  const auto found = object.find(key);
  return found == object.end() ? kNull : *found;
}

}  // namespace elvarin::mcp
