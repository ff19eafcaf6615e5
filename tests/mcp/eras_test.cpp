// Both protocol eras in one server: the per-request era (the version named in each request's `_meta`)
// beside the handshake era, the refusals that come before anything runs, and answers that are the same
// in both eras but for each era's envelope.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mcp/protocol.hpp"
#include "tests/mcp/server_fixture.hpp"

namespace elvarin::mcp {
namespace {

constexpr std::string_view kModernMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientCapabilities":{}})";
// The `_meta` of every per-request result.
constexpr std::string_view kServerInfo =
    R"({"io.modelcontextprotocol/serverInfo":{"name":"elvarin","title":"Elvarin","version":"1.0.0"}})";
constexpr std::string_view kSupported =
    R"(["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"])";

// A request line of the per-request era; `params` are the members beside `_meta`, without braces.
std::string modern(std::string_view method, std::string_view params = "") {
  std::string line = R"({"jsonrpc":"2.0","id":1,"method":")" + std::string(method) + R"(","params":{)";
  if (!params.empty()) line += std::string(params) + ",";
  return line + std::string(kModernMeta) + "}}";
}

std::string legacy(std::string_view method, std::string_view params = "") {
  return R"({"jsonrpc":"2.0","id":1,"method":")" + std::string(method) + R"(","params":{)" + std::string(params) + "}}";
}

// Every file of the library with its size: what a write would change.
std::vector<std::pair<std::string, std::uintmax_t>> files_of(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::uintmax_t>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.emplace_back(entry.path().string(), entry.file_size());
  }
  std::ranges::sort(files);
  return files;
}

TEST_F(ServerTest, DiscoverIsAnsweredAsTheFirstMessage) {
  start(Opening::ReadOnly);
  const std::string instructions =
      answer_json(legacy("initialize")).at("result").at("instructions").get<std::string>();
  start(Opening::ReadOnly);
  EXPECT_EQ(answer(modern("server/discover")),
            R"({"id":1,"jsonrpc":"2.0","result":{"_meta":)" + std::string(kServerInfo) +
                R"(,"cacheScope":"private","capabilities":{"tools":{"listChanged":false}},"instructions":)" +
                write_compact(Json(instructions)) + R"(,"resultType":"complete","supportedVersions":)" +
                std::string(kSupported) + R"(,"ttlMs":0}})");
}

TEST_F(ServerTest, DiscoverGivesTheInstructionsOfInitialize) {
  for (const Opening opening : {Opening::ReadOnly, Opening::Writer}) {
    start(opening);
    EXPECT_EQ(answer_json(modern("server/discover")).at("result").at("instructions"),
              answer_json(legacy("initialize")).at("result").at("instructions"));
  }
}

TEST_F(ServerTest, ToolsAnswerAlikeInBothErasButForTheEnvelope) {
  start(Opening::Writer);
  const std::vector<std::string> requests = {
      R"("name":"overview")",
      R"("name":"list_view","arguments":{"view":"inbox"})",
      R"("name":"get_item","arguments":{"id":"abc"})",
  };
  for (const auto& params : requests) {
    // Asked in one era and then the other, in both orders: a kept answer is never served in the
    // other era's form.
    const Json first = answer_json(modern("tools/call", params)).at("result");
    const Json second = answer_json(legacy("tools/call", params)).at("result");
    const Json third = answer_json(modern("tools/call", params)).at("result");
    EXPECT_EQ(first.at("resultType"), "complete") << params;
    EXPECT_EQ(write_compact(first.at("_meta")), kServerInfo) << params;
    EXPECT_EQ(second, (Json{{"content", first.at("content")}, {"isError", first.at("isError")}})) << params;
    EXPECT_EQ(third, first) << params;
  }
  const Json listed = answer_json(modern("tools/list")).at("result");
  EXPECT_EQ(listed.at("tools"), answer_json(legacy("tools/list")).at("result").at("tools"));
  EXPECT_EQ(listed.at("ttlMs"), 0);
  EXPECT_EQ(listed.at("cacheScope"), "private");
  EXPECT_EQ(listed.at("resultType"), "complete");
  EXPECT_FALSE(answer_json(legacy("tools/list")).at("result").contains("ttlMs"));
}

TEST_F(ServerTest, AHandshakeVersionNamedPerRequestIsServedAsAfterTheHandshake) {
  start(Opening::ReadOnly);
  const std::string meta = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25"})";
  EXPECT_EQ(answer(legacy("tools/list", meta)), answer(legacy("tools/list")));
  EXPECT_EQ(answer(legacy("ping", meta)), R"({"id":1,"jsonrpc":"2.0","result":{}})");
}

TEST_F(ServerTest, EachEraKnowsOnlyItsMethods) {
  start(Opening::ReadOnly);
  for (const std::string_view method : {"ping", "initialize", "logging/setLevel", "resources/list"}) {
    EXPECT_EQ(answer(modern(method)), R"({"error":{"code":-32601,"message":"method not found: )" +
                                          std::string(method) + R"("},"id":1,"jsonrpc":"2.0"})");
  }
  EXPECT_EQ(answer(legacy("server/discover")),
            R"({"error":{"code":-32601,"message":"method not found: server/discover"},"id":1,"jsonrpc":"2.0"})");
}

TEST_F(ServerTest, RequestsOfAnotherVersionOrWithoutCapabilitiesAreRefusedBeforeAnythingRuns) {
  start(Opening::Writer);
  const auto files_before = files_of(library_.path());
  const std::string write = R"("name":"create_item","arguments":{"title":"Buy milk"})";
  const std::string unsupported =
      R"({"error":{"code":-32022,"data":{"requested":"2099-01-01","supported":)" + std::string(kSupported) +
      R"(},"message":"unsupported protocol version: 2099-01-01"},"id":1,"jsonrpc":"2.0"})";
  const std::string no_capabilities =
      R"({"error":{"code":-32602,"message":"missing params._meta[\"io.modelcontextprotocol/clientCapabilities\"]"},)"
      R"("id":1,"jsonrpc":"2.0"})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {legacy("tools/call", write + R"(,"_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01"})"),
       unsupported},
      {legacy("server/discover", R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01",)"
                                 R"("io.modelcontextprotocol/clientCapabilities":{}})"),
       unsupported},
      {legacy("no/such/method", R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01"})"), unsupported},
      {legacy("tools/call", write + R"(,"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"})"),
       no_capabilities},
      {legacy("server/discover", R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"})"),
       no_capabilities},
      {legacy("tools/call", write + R"(,"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                                    R"("io.modelcontextprotocol/clientCapabilities":[]})"),
       R"({"error":{"code":-32602,"message":"params._meta[\"io.modelcontextprotocol/clientCapabilities\"] must be an )"
       R"(object"},"id":1,"jsonrpc":"2.0"})"},
      {legacy("tools/call", write + R"(,"_meta":{"io.modelcontextprotocol/protocolVersion":20260728})"),
       R"({"error":{"code":-32602,"message":"params._meta[\"io.modelcontextprotocol/protocolVersion\"] must be a )"
       R"(string"},"id":1,"jsonrpc":"2.0"})"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(answer(line), expected) << line;
  EXPECT_EQ(access_calls_, 0) << "a refused request reaches no tool";
  EXPECT_EQ(files_of(library_.path()), files_before) << "nothing was written";
  // The same write, in a version we serve, goes through.
  EXPECT_FALSE(answer_json(modern("tools/call", write)).at("result").at("isError").get<bool>());
  EXPECT_NE(files_of(library_.path()), files_before);
}

}  // namespace
}  // namespace elvarin::mcp
