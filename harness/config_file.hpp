// A harness's configuration file on disk: read as bytes, backed up without ever losing an earlier
// copy of the user's file, and replaced durably where it really lives, so that a configuration that
// is a symbolic link (a dotfiles manager's) stays a link and its target gets the change.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::harness {

// The file's bytes even when they are not UTF-8, so that such a file is refused rather than taken for
// a missing one; nothing when it cannot be read.
std::optional<std::string> existing_text(const std::filesystem::path& config);

// The text to edit: the file's bytes, nothing when it does not exist yet, or the French reason it
// cannot be read (it is then never replaced by a fresh configuration).
std::expected<std::optional<std::string>, std::string> text_to_edit(const std::filesystem::path& config);

// Copies the file to "<path>.avant-elvarin", or, when an earlier run left that copy (the user's file
// before any change, which must survive), to the first free "<path>.avant-elvarin-2", "-3"…; returns the
// copy's path, nothing when the file does not exist. The error is "copie de sécurité impossible :
// <reason>".
std::expected<std::optional<std::filesystem::path>, std::string> backup(const std::filesystem::path& path);

// The file `path` names once its symbolic links are followed (a relative link from the link's
// folder); `path` itself when it is no link.
std::filesystem::path link_target(const std::filesystem::path& path);

// Creates the target's missing folders and replaces the target (links followed) with `text`, with the
// permissions of the file it replaces, so that a failure leaves the old file whole. Errors: "création
// du dossier impossible : <reason>", "écriture impossible : <reason>".
std::expected<void, std::string> write_config(const std::filesystem::path& path, std::string_view text);

}  // namespace elvarin::harness
