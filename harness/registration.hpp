// Registers the server in one harness, by the harness's kind: a merged JSON entry, an appended Codex
// table, or the harness's own `claude` command. Planning decides everything and writes nothing, so a
// dry run shows exactly what a real run would do.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/setup.hpp"

namespace elvarin::harness {

enum class RegistrationStep {
  None,       // the configuration already holds exactly our entry
  WriteFile,  // back the configuration up and replace it with `new_text`
  RunClaude,  // run `claude` with `claude_args`, after removing an earlier registration
};

struct Registration {
  RegistrationStep step = RegistrationStep::None;
  bool replaces_entry = false;  // an earlier "elvarin" entry is replaced
  std::string new_text;         // WriteFile: the whole new configuration
  std::string shown;            // what the dry run shows: the entry, the appended table or the command
  std::vector<std::string> claude_args;
};

// What registering would do. The error, in French, is why the configuration must be left untouched
// (not JSON, not TOML, an entry that only the user may edit, or a result that would not parse).
std::expected<Registration, std::string> plan_registration(const Harness& harness,
                                                           const std::filesystem::path& program,
                                                           const std::filesystem::path& library);

// Carries a plan out: the suffix for the report ("", " (déjà à jour)" or " (copie : <backup>)"), or the
// French reason it failed. A rewritten configuration is backed up first and replaced atomically.
std::expected<std::string, std::string> carry_out(const Harness& harness, const Registration& registration);

// plan_registration, then carry_out.
std::expected<std::string, std::string> register_harness(const Harness& harness,
                                                         const std::filesystem::path& program,
                                                         const std::filesystem::path& library);

}  // namespace elvarin::harness
