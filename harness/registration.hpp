// Registers the server in one harness. Each kind of harness (a JSON file, Codex's TOML, a harness's
// own command) plans in its own file; planning decides everything and writes nothing, so a dry run
// shows exactly what a real run would do, and carrying a plan out is the same for every kind.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "harness/server_command.hpp"

namespace elvarin::harness {

struct Harness;

enum class RegistrationStep {
  None,        // the configuration already holds our entry
  WriteFile,   // back the configuration up and replace it with `new_text`
  RunCommand,  // run `clear_args` (whatever it answers), then `command_args`
};

struct Registration {
  RegistrationStep step = RegistrationStep::None;
  bool replaces_entry = false;  // an earlier "elvarin" entry is changed
  std::string action;           // what the dry run says would be done, in French
  std::string shown;            // what it shows below: the entry or the appended table; empty for a command
  std::string new_text;         // WriteFile: the whole new configuration
  std::vector<std::string> clear_args;
  std::vector<std::string> command_args;
};

// What one kind of harness knows about its configuration.
struct Kind {
  // The configuration holds an "elvarin" entry of any form; a file that cannot be read holds none.
  bool (*has_entry)(const Harness& harness);
  // What it says it starts under "elvarin"; nothing when it says nothing usable.
  std::optional<ServerCommand> (*registered)(const Harness& harness);
  // What registering would do. The error, in French, is why the configuration is left untouched.
  std::expected<Registration, std::string> (*plan)(const Harness& harness, const ServerLaunch& launch);
  // setup replaces an entry that is wrong; otherwise it is the user's to edit.
  bool setup_repairs;
};

extern const Kind kJsonFileKind;    // a JSON file with a servers object (json_kind.cpp)
extern const Kind kCodexKind;       // Codex's config.toml (codex_kind.cpp)
extern const Kind kClaudeCodeKind;  // `claude mcp add` (claude_code_kind.cpp)

// Nothing to do: the configuration already holds our entry.
Registration up_to_date(const Harness& harness);

std::expected<Registration, std::string> plan_registration(const Harness& harness, const ServerLaunch& launch);

// Carries a plan out: the suffix for the report ("", " (déjà à jour)" or " (copie : <backup>)"), or the
// French reason it failed. A rewritten configuration is backed up first and replaced atomically.
std::expected<std::string, std::string> carry_out(const Harness& harness, const Registration& registration);

}  // namespace elvarin::harness
