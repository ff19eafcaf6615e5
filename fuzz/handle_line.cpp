// Every line a harness may send to a writable server over a real temporary library: the server must
// never die and must answer each request with exactly one valid JSON-RPC response, on one line.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/local_folder.hpp"
#include "fuzz/invariant.hpp"
#include "mcp/protocol.hpp"
#include "tests/support/library_writer.hpp"

namespace {

// A fresh library every thousand inputs keeps the projection, and so every answer, small: the items
// the inputs create pile up under the demo's projects.
constexpr int kInputsPerLibrary = 1000;

// A copy of the demo library: projects, sections, steps, labels and attachments under fixed ids that
// the seeds name, so that the item tools get past the id lookup.
struct Fixture {
  elvarin::testing::TempDir dir;
  std::unique_ptr<elvarin::mcp::Server> server;

  Fixture() {
    std::error_code error;
    std::filesystem::copy(ELVARIN_DEMO_LIBRARY, dir.path(), std::filesystem::copy_options::recursive, error);
    if (error) std::abort();
    elvarin::testing::LibraryWriter(dir.path()).write_access(true, true);
    auto store = elvarin::store::Store::open_in_memory();
    if (!store) std::abort();
    auto opened = elvarin::engine::Engine::open_as_writer(
        std::move(*store), std::make_unique<elvarin::backends::LocalFolder>(dir.path()), "mcp-fuzz");
    if (!opened) std::abort();
    auto editing_allowed = [] { return elvarin::mcp::AccessResult(elvarin::mcp::McpAccess{true}); };
    elvarin::mcp::LibraryOpening library(elvarin::mcp::OpenedLibrary{
        .writer = std::nullopt, .engine = std::move(opened->engine), .observe_catch_up = {}});
    server = std::make_unique<elvarin::mcp::Server>(std::move(library), editing_allowed);
  }
};

// What one message must get back, by the rules of JSON-RPC as the server speaks it.
enum class Expect { Nothing, Response };

Expect expectation(const elvarin::mcp::Json& message) {
  if (!message.is_object()) return Expect::Response;
  const auto method = message.find("method");
  if (method != message.end() && method->is_string()) {
    return message.contains("id") ? Expect::Response : Expect::Nothing;
  }
  return message.contains("result") || message.contains("error") ? Expect::Nothing : Expect::Response;
}

const elvarin::mcp::Json& id_of(const elvarin::mcp::Json& message) {
  static const elvarin::mcp::Json null;
  if (!message.is_object()) return null;
  const auto id = message.find("id");
  return id == message.end() ? null : *id;
}

// The protocol version a request names in `params._meta`, or null when it names none.
const elvarin::mcp::Json* named_version(const elvarin::mcp::Json& message) {
  const auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return nullptr;
  const auto meta = params->find("_meta");
  if (meta == params->end() || !meta->is_object()) return nullptr;
  const auto version = meta->find("io.modelcontextprotocol/protocolVersion");
  return version == meta->end() ? nullptr : &*version;
}

bool is_served(const elvarin::mcp::Json& version) {
  return version == "2026-07-28" || version == "2025-11-25" || version == "2025-06-18" ||
         version == "2025-03-26" || version == "2024-11-05";
}

// A per-request result carries `resultType` "complete" and the server's identity besides its members.
bool has_per_request_envelope(const elvarin::mcp::Json& result) {
  return result.is_object() && result.value("resultType", "") == "complete" && result.contains("_meta") &&
         result["_meta"].contains("io.modelcontextprotocol/serverInfo");
}

bool is_tool_result(elvarin::mcp::Json result, bool per_request) {
  if (per_request) {
    if (!has_per_request_envelope(result)) return false;
    result.erase("resultType");
    result.erase("_meta");
  }
  if (!result.is_object() || result.size() != 2 || !result.contains("isError")) return false;
  const auto& content = result.find("content");
  if (content == result.end() || !content->is_array() || content->size() != 1) return false;
  const auto& part = content->front();
  if (!part.is_object() || part.size() != 2 || part.value("type", "") != "text") return false;
  if (!part.contains("text") || !part["text"].is_string() || !result["isError"].is_boolean()) return false;
  // A success carries its value as compact JSON text.
  return result["isError"].get<bool>() || elvarin::mcp::read_json(part["text"].get<std::string>()).has_value();
}

// The error codes a request may get: a version not served is refused whatever the method, a malformed
// per-request envelope or tool call is an invalid parameter, and each era answers its own methods.
bool may_fail_with(const std::string& method, const elvarin::mcp::Json* version, int code) {
  if (code == -32022) return version != nullptr && !(version->is_string() && is_served(*version));
  if (code == -32602) return version != nullptr || method == "tools/call";
  if (code != -32601 || method == "tools/list" || method == "tools/call") return false;
  const bool per_request = version != nullptr && *version == "2026-07-28";
  return per_request ? method != "server/discover" : method != "ping" && method != "initialize";
}

// One response object for `message`: the right id, exactly one of result and error, the error codes the
// server may use for that kind of message, and the tool-result envelope around every tool's answer.
bool answers(const elvarin::mcp::Json& message, const elvarin::mcp::Json& response) {
  if (!response.is_object() || response.size() != 3 || response.value("jsonrpc", "") != "2.0") return false;
  if (!response.contains("id") || response["id"] != id_of(message)) return false;
  const bool is_request = message.is_object() && message.contains("method") && message["method"].is_string();
  const std::string method = is_request ? message["method"].get<std::string>() : "";
  const elvarin::mcp::Json* version = is_request ? named_version(message) : nullptr;
  if (const auto error = response.find("error"); error != response.end()) {
    if (!error->is_object() || !error->contains("code") || !(*error)["code"].is_number_integer()) return false;
    if (!error->contains("message") || !(*error)["message"].is_string()) return false;
    const int code = (*error)["code"].get<int>();
    if (!is_request) return code == -32600;
    return may_fail_with(method, version, code);
  }
  const auto result = response.find("result");
  if (result == response.end() || !is_request) return false;
  if (version != nullptr && !(version->is_string() && is_served(*version))) return false;
  const bool per_request = version != nullptr && *version == "2026-07-28";
  if (per_request && !has_per_request_envelope(*result)) return false;
  return method != "tools/call" || is_tool_result(*result, per_request);
}

// An error response with id null, the only answer to a line that cannot be read or is an empty batch.
bool is_line_error(const elvarin::mcp::Json& response, int code) {
  if (!response.is_object() || !response.contains("id") || !response["id"].is_null()) return false;
  const auto error = response.find("error");
  return error != response.end() && error->is_object() && error->contains("code") && (*error)["code"] == code;
}

// The whole answer to one line: nothing, one response, or the array of a batch's responses in order.
bool answers_line(std::string_view line, const std::optional<std::string>& text) {
  using elvarin::mcp::Json;
  auto message = elvarin::mcp::read_json(line);
  std::vector<const Json*> requests;
  if (message && message->is_array()) {
    for (const auto& element : *message) {
      if (expectation(element) == Expect::Response) requests.push_back(&element);
    }
  } else if (message && expectation(*message) == Expect::Response) {
    requests.push_back(&*message);
  }
  const bool must_answer = !message || (message->is_array() && message->empty()) || !requests.empty();
  if (!text) return !must_answer;
  if (!must_answer || text->find('\n') != std::string::npos) return false;
  auto response = elvarin::mcp::read_json(*text);
  // The writer is canonical: compact, keys in order, so reading and writing again changes nothing.
  if (!response || elvarin::mcp::write_compact(*response) != *text) return false;
  if (!message) return is_line_error(*response, -32700);
  if (message->is_array() && message->empty()) return is_line_error(*response, -32600);
  if (!message->is_array()) return answers(*message, *response);
  if (!response->is_array() || response->size() != requests.size()) return false;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (!answers(*requests[i], (*response)[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::unique_ptr<Fixture> fixture;
  static int inputs = 0;
  if (!fixture || ++inputs % kInputsPerLibrary == 0) fixture = std::make_unique<Fixture>();

  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.find_first_not_of(" \t\r\f\v") == std::string_view::npos) continue;
    elvarin::fuzz::require(answers_line(line, fixture->server->handle_line(line)),
                           "each request gets exactly one well-formed answer");
  }
  return 0;
}
