#include "tests/app/flows.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

#include "harness/json_config.hpp"

namespace elvarin::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFakeClaude = R"(#!/bin/sh
for argument in "$@"; do printf '<%s>' "$argument"; done >> "$CLAUDE_LOG"
echo >> "$CLAUDE_LOG"
echo "claude wrote this on its standard output"
if [ "$2" = add ] && [ -n "$CLAUDE_ADD_ERROR" ]; then printf '%s\n' "$CLAUDE_ADD_ERROR" >&2; exit 1; fi
exit 0
)";

// The variables by which harnesses move their files: the user's must not lead a test to them.
constexpr const char* kHarnessVariables[] = {"CODEX_HOME",        "COPILOT_HOME",    "QWEN_HOME",      "GEMINI_CLI_HOME",
                                             "CLAUDE_CONFIG_DIR", "VSCODE_APPDATA", "XDG_CONFIG_HOME"};

}  // namespace

Terminal::Terminal() {
  controller_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (controller_ < 0 || ::grantpt(controller_) != 0 || ::unlockpt(controller_) != 0) {
    throw std::runtime_error("no pseudo-terminal on this machine");
  }
  path_ = ::ptsname(controller_);
  terminal_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
}

Terminal::~Terminal() {
  ::close(terminal_);
  ::close(controller_);
}

void Terminal::type(std::string_view keys) const {
  ASSERT_EQ(::write(controller_, keys.data(), keys.size()), ssize_t(keys.size()));
}

Flows::Flows() {
  fs::create_directories(home());
  fs::create_directories(library());
  write_text(bin() / "claude", kFakeClaude);
  fs::permissions(bin() / "claude", fs::perms::owner_all);
  write_text(program(), "#!/bin/sh\n");
  fs::permissions(program(), fs::perms::owner_all);
}

Launch Flows::launch(std::vector<std::string> args) const {
  Launch launch{.args = std::move(args)};
  launch.env = {{"HOME", home().string()},
                {"USERPROFILE", std::nullopt},
                {"PATH", bin().string() + ":/usr/bin:/bin"},
                {"HOSTNAME", "Test-Host.local"},
                {"CLAUDE_LOG", claude_log().string()},
                {"TMPDIR", scratch_.path().string()}};
  for (const char* variable : kHarnessVariables) launch.env[variable] = std::nullopt;
  launch.stdin_from = "/dev/null";
  return launch;
}

Finished Flows::setup(std::vector<std::string> flags) const {
  std::vector<std::string> args = {"--library", library().string(), "setup", "--binary", program()};
  args.insert(args.end(), flags.begin(), flags.end());
  return run_elvarin_mcp(launch(std::move(args)));
}

Finished Flows::doctor() const { return run_elvarin_mcp(launch({"doctor", "--library", library().string()})); }

Finished Flows::run_harness(const fs::path& program, std::vector<std::string> args) const {
  Launch launch{.args = std::move(args)};
  launch.env = {{"HOME", home().string()}, {"USERPROFILE", std::nullopt}};
  for (const char* variable : kHarnessVariables) launch.env[variable] = std::nullopt;
  launch.stdin_from = "/dev/null";
  return run_program(program, launch);
}

std::string Flows::header(std::string_view rights) const {
  return "Serveur : " + program() + "\nBibliothèque : " + library_text() + "\n" + std::string(rights) + "\n";
}

harness::Harness Flows::harness_named(std::string_view name) const {
  for (harness::Harness& harness : harness::known_harnesses(home(), [](std::string_view) { return std::nullopt; })) {
    if (harness.name == name) return harness;
  }
  throw std::invalid_argument("no harness named " + std::string(name));
}

void Flows::install(std::string_view name) const { fs::create_directories(harness_named(name).app_dir); }

std::string Flows::entry_json() const { return harness::merge_json(std::nullopt, {}, registered()).value().text; }

}  // namespace elvarin::testing
