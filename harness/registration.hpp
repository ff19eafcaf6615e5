// Registers the server in one harness, by the harness's kind: a merged JSON entry, an appended Codex
// table, or the harness's own `claude` command.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "harness/setup.hpp"

namespace elvarin::harness {

// The suffix for the report ("" or " (déjà à jour)" or " (copie : <backup>)"), or the French reason it
// failed. A configuration that cannot be edited safely is left untouched; a rewritten one is backed up
// first and replaced atomically.
std::expected<std::string, std::string> register_harness(const Harness& harness,
                                                         const std::filesystem::path& program,
                                                         const std::filesystem::path& library);

}  // namespace elvarin::harness
