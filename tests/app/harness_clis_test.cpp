// What the harnesses' own command lines read from the files setup wrote: Codex, Qwen Code and GitHub
// Copilot CLI, from PATH or from the folder the harness_clis test installs them in with npm. Without
// them (no npm, no network) these cases are skipped and say why.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "tests/app/flows.hpp"

namespace elvarin::testing {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> installed_program(std::string_view name) {
  std::string path = platform::variable("PATH").value_or("");
  path = std::string(ELVARIN_HARNESS_CLIS) + ":" + path;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const fs::path candidate = fs::path(path.substr(start, end - start)) / name;
    if (end > start && platform::is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::string not_installed(std::string_view name) {
  return std::string(name) + " is neither on PATH nor in " + ELVARIN_HARNESS_CLIS +
         " (the harness_clis test installs it there with npm; see its output for why it did not)";
}

TEST_F(Flows, CodexCliReadsTheTableSetupAppended) {
  const auto codex = installed_program("codex");
  if (!codex) GTEST_SKIP() << not_installed("codex");
  writer().write_access(true, false);
  write_text(config(kCodex), "# mine\nmodel = \"o3\"\nmcp_servers.other.command = \"/bin/cat\"\n\n[profiles.deep]\nmodel = \"o3\"\n");
  ASSERT_EQ(setup({"--yes"}).status, 0);

  const Finished got = run_harness(*codex, {"mcp", "get", "elvarin", "--json"});
  ASSERT_EQ(got.status, 0) << got.err;
  const auto entry = nlohmann::json::parse(got.out);
  EXPECT_EQ(entry["transport"]["command"], program());
  EXPECT_EQ(entry["transport"]["args"], nlohmann::json::array({"--library", library_text()}));
  const Finished listed = run_harness(*codex, {"mcp", "list", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::vector<std::string> names;
  for (const auto& server : nlohmann::json::parse(listed.out)) names.push_back(server["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"elvarin", "other"}));
}

TEST_F(Flows, QwenCodeConnectsToTheRegisteredServer) {
  const auto qwen = installed_program("qwen");
  if (!qwen) GTEST_SKIP() << not_installed("qwen");
  writer().write_access(true, false);  // reading only: the server writes nothing into the library
  install(kQwen);
  const Finished run = run_elvarin_mcp(
      launch({"--library", library().string(), "setup", "--binary", ELVARIN_MCP_BINARY, "--yes"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const Finished listed = run_harness(*qwen, {"mcp", "list"});
  EXPECT_NE(listed.out.find("elvarin: " + std::string(ELVARIN_MCP_BINARY) + " --library " + library_text() +
                            " (stdio) - Connected"),
            std::string::npos)
      << listed.out << listed.err;
}

TEST_F(Flows, CopilotCliShowsTheRegisteredCommand) {
  const auto copilot = installed_program("copilot");
  if (!copilot) GTEST_SKIP() << not_installed("copilot");
  install(kCopilot);
  ASSERT_EQ(setup({"--yes"}).status, 0);
  const Finished got = run_harness(*copilot, {"mcp", "get", "elvarin"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.out.find("Command: " + program() + " --library " + library_text() + "\n"), std::string::npos) << got.out;
  EXPECT_NE(got.out.find("Status: Enabled"), std::string::npos) << got.out;
}


// The user's tools list and a link into a dotfiles folder, as Copilot CLI itself then reads them.
TEST_F(Flows, CopilotCliReadsTheUsersToolsThroughALink) {
  const auto copilot = installed_program("copilot");
  if (!copilot) GTEST_SKIP() << not_installed("copilot");
  install(kCopilot);
  const fs::path dotfiles = scratch() / "dotfiles" / "mcp-config.json";
  write_text(dotfiles, R"({"mcpServers": {"elvarin": {"type": "local", "command": "/old", "args": [], "tools": ["overview", "get_item"]}}})");
  fs::create_symlink(dotfiles, config(kCopilot));
  ASSERT_EQ(setup({"--yes"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(config(kCopilot)));
  const Finished got = run_harness(*copilot, {"mcp", "get", "elvarin"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.out.find("Command: " + program() + " --library " + library_text() + "\n"), std::string::npos) << got.out;
  EXPECT_EQ(got.out.find("Tools: * (all)"), std::string::npos) << got.out;
  EXPECT_NE(got.out.find("overview"), std::string::npos) << got.out;
}

// Qwen Code's own rewrite of its settings leaves our entry up to date.
TEST_F(Flows, QwenCodeRewritingItsSettingsLeavesTheEntryUpToDate) {
  const auto qwen = installed_program("qwen");
  if (!qwen) GTEST_SKIP() << not_installed("qwen");
  install(kQwen);
  ASSERT_EQ(setup({"--yes"}).status, 0);
  const Finished added = run_harness(*qwen, {"mcp", "add", "--scope", "user", "other", "/bin/cat"});
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string rewritten = read_text(config(kQwen));
  const Finished again = setup({"--yes"});
  EXPECT_NE(again.out.find("  Qwen Code : fait (déjà à jour)\n"), std::string::npos) << again.out << rewritten;
  EXPECT_EQ(read_text(config(kQwen)), rewritten);
}

}  // namespace
}  // namespace elvarin::testing
