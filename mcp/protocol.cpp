#include "mcp/protocol.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace elvarin::mcp {
namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kUnsupportedProtocolVersion = -32022;

// The two refusals differ in their remedy: this one follows from a read-only engine and needs a
// restart, the next from the user's access settings, which have to be changed first.
constexpr std::string_view kReadOnlyRefusal =
    "Editing is not available in this session: the server was started read-only (editing needs a free "
    "writer slot). Ask the user to restart it.";
constexpr std::string_view kEditingNotAllowed =
    "The user has not allowed editing. They can allow it in Elvarin settings (Automation), then restart the "
    "server.";

Json success_response(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

RpcError error(int code, std::string message) { return {.code = code, .message = std::move(message), .data = {}}; }

// How an error names a member of `_meta`.
std::string meta_field(std::string_view key) { return "params._meta[\"" + std::string(key) + "\"]"; }

// The era a request speaks, decided from its `_meta` alone so that a refused request runs nothing. A
// handshake version named there is served as after `initialize`, which needs no `_meta`.
std::expected<Era, RpcError> era_of(const RequestMeta& meta) {
  if (!meta.protocol_version) return Era::Handshake;
  const Json& version = *meta.protocol_version;
  if (!version.is_string()) {
    return std::unexpected(error(kInvalidParams, meta_field(kProtocolVersionKey) + " must be a string"));
  }
  const auto& text = version.get_ref<const std::string&>();
  if (text == kPerRequestVersion) {
    if (!meta.client_capabilities) {
      return std::unexpected(error(kInvalidParams, "missing " + meta_field(kClientCapabilitiesKey)));
    }
    if (!meta.client_capabilities->is_object()) {
      return std::unexpected(error(kInvalidParams, meta_field(kClientCapabilitiesKey) + " must be an object"));
    }
    return Era::PerRequest;
  }
  if (std::ranges::find(kHandshakeVersions, text) != kHandshakeVersions.end()) return Era::Handshake;
  RpcError refusal = error(kUnsupportedProtocolVersion, "unsupported protocol version: " + text);
  refusal.data = {{"supported", supported_versions()}, {"requested", text}};
  return std::unexpected(std::move(refusal));
}

// What every result of the per-request era carries: no result there asks the client for more.
void add_per_request_envelope(Json& result) {
  result["resultType"] = "complete";
  result["_meta"] = {{kServerInfoKey, server_identity()}};
}

}  // namespace

struct Server::Method {
  std::string_view name;
  bool in_handshake_era;
  bool in_per_request_era;
  Answer (Server::*answer)(const Request&, Era);
};

// The per-request era has no handshake and no ping, and the handshake era no discovery.
const Server::Method* Server::find_method(std::string_view name) {
  static constexpr std::array kMethods{
      Method{"initialize", true, false, &Server::handshake},
      Method{"ping", true, false, &Server::ping},
      Method{"server/discover", false, true, &Server::discovery},
      Method{"tools/list", true, true, &Server::tools_list},
      Method{"tools/call", true, true, &Server::tools_call},
  };
  const auto method = std::ranges::find(kMethods, name, &Method::name);
  return method == kMethods.end() ? nullptr : &*method;
}

Server::Server(LibraryOpening library, AccessCheck access)
    : access_(std::move(access)), library_(std::move(library)) {}

Server::~Server() = default;

std::optional<std::string> Server::handle_line(std::string_view line) {
  auto message = read_json(line);
  if (!message) return write_compact(error_response(nullptr, error(kParseError, "invalid JSON: " + message.error())));

  if (!message->is_array()) {
    auto response = handle_one(*message);
    if (!response) return std::nullopt;
    return write_compact(*response);
  }
  if (message->empty()) return write_compact(error_response(nullptr, error(kInvalidRequest, "empty batch")));
  Json responses = Json::array();
  for (const auto& element : *message) {
    if (auto response = handle_one(element)) responses.push_back(std::move(*response));
  }
  if (responses.empty()) return std::nullopt;
  return write_compact(responses);
}

std::optional<Json> Server::handle_one(const Json& message) {
  const Message read = read_message(message);
  if (const auto* request = std::get_if<Request>(&read)) return respond(*request);
  if (const auto* malformed = std::get_if<Malformed>(&read)) {
    return error_response(malformed->id, error(kInvalidRequest, "missing method"));
  }
  return std::nullopt;
}

Json Server::respond(const Request& request) {
  const auto era = era_of(request.meta);
  if (!era) return error_response(request.id, era.error());
  const Method* method = find_method(request.method);
  if (method == nullptr || !(*era == Era::Handshake ? method->in_handshake_era : method->in_per_request_era)) {
    return error_response(request.id, error(kMethodNotFound, "method not found: " + request.method));
  }
  Answer answer = (this->*method->answer)(request, *era);
  if (!answer) return error_response(request.id, answer.error());
  if (*era == Era::PerRequest) add_per_request_envelope(*answer);
  return success_response(request.id, std::move(*answer));
}

Answer Server::ping(const Request&, Era) { return Json::object(); }

Answer Server::handshake(const Request& request, Era) { return initialize(request.params, writable()); }

Answer Server::discovery(const Request&, Era) { return discover(writable()); }

Answer Server::tools_list(const Request&, Era era) {
  // A read-only server never lists write tools, so it need not ask; a denial hides them too.
  bool editable = false;
  if (writable()) {
    const auto access = access_();
    editable = access.has_value() && access->write;
  }
  Json result = {{"tools", definitions(editable)}};
  if (era == Era::PerRequest) add_cache_hints(result);
  return result;
}

Answer Server::tools_call(const Request& request, Era) {
  const Json& name = member_or_null(request.params, "name");
  if (!name.is_string()) return std::unexpected(error(kInvalidParams, "missing tool name"));
  const auto& tool = name.get_ref<const std::string&>();
  // Every tool exists on every server, so a write tool asked of a read-only server passes here and is
  // refused by the gates, with a text the agent can act on.
  if (!exists(tool)) return std::unexpected(error(kInvalidParams, "unknown tool: " + tool));
  return tool_result(tool_answer(tool, member_or_null(request.params, "arguments")));
}

ToolAnswer Server::tool_answer(const std::string& name, const Json& arguments) {
  // The first call waits for the opening; the access file is read after it, so that a user who
  // switched agents off meanwhile is obeyed.
  OpeningOutcome& opened = library_.wait();
  const auto access = access_();
  if (!access) return failure(denied_text(access.error()));
  if (!opened) return failure("cannot open the library: " + opened.error());
  if (is_write(name)) {
    if (opened->engine.read_only()) return failure(kReadOnlyRefusal);
    if (!access->write) return failure(kEditingNotAllowed);
  }
  auto synced = opened->engine.catch_up();
  if (!synced) return failure("cannot read the library: " + synced.error().message());
  if (opened->observe_catch_up) opened->observe_catch_up(*synced);
  return read_results_.call(opened->engine, name, arguments);
}

Json error_response(const Json& id, const RpcError& error) {
  Json body = {{"code", error.code}, {"message", error.message}};
  if (!error.data.is_null()) body["data"] = error.data;
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(body)}};
}

std::string denied_text(const McpDenied& denied) {
  std::string text = "Elvarin is not available to agents right now: ";
  text += denied.agent_message();
  text += " (";
  text += denied.code();
  text += ").";
  return text;
}

}  // namespace elvarin::mcp
