// Every line a harness may send to a writable server over a real temporary library: the server must
// answer each request with exactly one valid JSON-RPC line and never die.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "backends/local_folder.hpp"
#include "mcp/protocol.hpp"
#include "tests/support/library_writer.hpp"

namespace {

// A fresh library every few thousand inputs keeps the journal, and so each catch-up, small.
constexpr int kInputsPerLibrary = 4000;

struct Fixture {
  elvarin::testing::TempDir dir;
  std::unique_ptr<elvarin::mcp::Server> server;

  Fixture() {
    elvarin::testing::LibraryWriter(dir.path()).write_access(true, true);
    auto store = elvarin::store::Store::open_in_memory();
    if (!store) std::abort();
    auto opened = elvarin::engine::Engine::open_with_report(
        std::move(*store), std::make_unique<elvarin::backends::LocalFolder>(dir.path()), "mcp-fuzz");
    if (!opened) std::abort();
    server = std::make_unique<elvarin::mcp::Server>(std::move(opened->engine), std::nullopt,
                                                    [] { return elvarin::mcp::AccessResult(elvarin::mcp::McpAccess{true}); });
  }
};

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
    auto response = fixture->server->handle_line(line);
    if (!response) continue;
    if (response->find('\n') != std::string::npos) std::abort();
    auto parsed = elvarin::mcp::Json::parse(*response, nullptr, false);
    if (parsed.is_discarded()) std::abort();
  }
  return 0;
}
