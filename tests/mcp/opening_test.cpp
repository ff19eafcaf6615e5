// The server while its library opens on another thread: what it answers at once, what waits for the
// opening, and what a failed opening gives.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <utility>

#include "mcp/protocol.hpp"
#include "tests/mcp/server_fixture.hpp"

namespace elvarin::mcp {
namespace {

constexpr std::string_view kDiscover =
    R"({"id":1,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":)"
    R"("2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})";

class OpeningServerTest : public ServerTest {
 protected:
  // A writer slot was taken, and the opening (of `opening`) stays under way until open_gate().
  void start_behind_gate(Opening opening) {
    start(LibraryOpening(
        [this, opening, opened = gate_.get_future().share()] {
          opened.wait();
          return OpeningOutcome(opened_library(opening));
        },
        true));
  }
  void open_gate() { gate_.set_value(); }

  std::string instructions() {
    return answer_json(R"({"id":1,"method":"initialize"})").at("result").at("instructions").get<std::string>();
  }

  std::promise<void> gate_;
};

TEST_F(OpeningServerTest, WhatNeedsNoLibraryIsAnsweredWhileItOpens) {
  start_behind_gate(Opening::Writer);

  // None of these may wait: the opening stays blocked until the tool call below.
  EXPECT_NE(instructions().find("The user allowed editing"), std::string::npos);
  EXPECT_EQ(answer_json(kDiscover).at("result").at("resultType"), "complete");
  EXPECT_EQ(listed_tools(), kAllTools) << "a writer slot was taken: the write tools are offered";
  EXPECT_EQ(answer(R"({"id":2,"method":"ping"})"), R"({"id":2,"jsonrpc":"2.0","result":{}})");

  open_gate();
  const auto [text, is_error] = call_tool("create_item", R"({"title":"Water the plants"})");
  EXPECT_FALSE(is_error) << text;
}

TEST_F(OpeningServerTest, AnOpeningThatEndsReadOnlyRefusesWritesAfterOfferingThem) {
  start_behind_gate(Opening::ReadOnly);
  EXPECT_EQ(listed_tools(), kAllTools);
  open_gate();
  EXPECT_EQ(call_tool("create_item", R"({"title":"x"})"), std::pair(std::string(kReadOnlyRefusal), true));
  EXPECT_EQ(listed_tools(), kReadTools);
}

TEST_F(OpeningServerTest, AFailedOpeningIsEveryToolCallsFailure) {
  start(LibraryOpening([] { return OpeningOutcome(std::unexpected("store: out of memory")); }, true));
  const std::pair<std::string, bool> failed = {"cannot open the library: store: out of memory", true};
  EXPECT_EQ(call_tool("overview"), failed);
  EXPECT_EQ(call_tool("create_item", R"({"title":"x"})"), failed);
  access_ = kSwitchedOff;
  EXPECT_EQ(call_tool("overview").first, kNotEnabledDenial) << "the user's denial comes first";
  access_ = kWriteAllowed;
  EXPECT_EQ(listed_tools(), kReadTools) << "nothing can be written";
  EXPECT_TRUE(instructions().ends_with("cannot create or change anything."));
}

}  // namespace
}  // namespace elvarin::mcp
