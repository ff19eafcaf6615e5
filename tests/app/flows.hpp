// `setup` and `doctor` as a person runs them: the built program with a temporary home folder, a fake
// `claude` first on PATH that records its arguments, and standard input from /dev/null or a terminal.
// Harnesses are named as in the harness table.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness_table.hpp"
#include "tests/app/child_process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/library_writer.hpp"

namespace elvarin::testing {

inline constexpr std::string_view kClaudeDesktop = "Claude Desktop";
inline constexpr std::string_view kCursor = "Cursor";
inline constexpr std::string_view kWindsurf = "Windsurf";
inline constexpr std::string_view kGemini = "Gemini CLI";
inline constexpr std::string_view kCodex = "Codex";
inline constexpr std::string_view kClaudeCode = "Claude Code";
inline constexpr std::string_view kVsCode = "VS Code";
inline constexpr std::string_view kCopilot = "Copilot CLI";
inline constexpr std::string_view kQwen = "Qwen Code";

inline constexpr std::string_view kNotActivated =
    "Droits : le serveur MCP n'est pas activé : activez-le dans les réglages d'Elvarin (Automatisation).";
inline constexpr std::string_view kReminder =
    "Pensez à activer le MCP dans Elvarin (Réglages › Automatisation) : tant qu'il est désactivé, le serveur "
    "refuse de démarrer.\n";

// A pseudo-terminal whose keys are typed before the program reads them; the test keeps the terminal
// side open so that what was typed waits in its line buffer.
class Terminal {
 public:
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void type(std::string_view keys) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  int controller_ = -1;
  int terminal_ = -1;
  std::filesystem::path path_;
};

class Flows : public ::testing::Test {
 protected:
  Flows();

  // The program setup registers: it must exist and be executable.
  std::string program() const { return (scratch_.path() / "Elvarin Tools" / "elvarin-mcp").string(); }

  std::filesystem::path home() const { return scratch_.path() / "home"; }
  std::filesystem::path library() const { return scratch_.path() / "Mes tâches"; }
  std::filesystem::path bin() const { return scratch_.path() / "bin"; }
  std::filesystem::path claude_log() const { return scratch_.path() / "claude.log"; }
  std::filesystem::path scratch() const { return scratch_.path(); }
  std::string library_text() const { return std::filesystem::canonical(library()).string(); }
  LibraryWriter writer() const { return LibraryWriter(library()); }
  harness::ServerLaunch registered() const { return {program(), library_text()}; }

  // The program with this test's home folder, no harness variable of the user's, and the fake claude.
  Launch launch(std::vector<std::string> args) const;
  Finished setup(std::vector<std::string> flags) const;
  Finished doctor() const;
  // The harness's program with this test's home folder and the PATH the tests run with (it may be a
  // Node script).
  Finished run_harness(const std::filesystem::path& program, std::vector<std::string> args) const;

  std::string header(std::string_view rights) const;
  harness::Harness harness_named(std::string_view name) const;
  std::filesystem::path config(std::string_view name) const { return harness_named(name).config_path; }
  void install(std::string_view name) const;
  // The configuration setup writes for a harness without one.
  std::string entry_json() const;

  std::filesystem::path lock_folder() const { return home() / "Library" / "Application Support" / "Elvarin"; }

 private:
  TempDir scratch_;
};

}  // namespace elvarin::testing
