#include "harness/config_file.hpp"

#include <system_error>

#include "platform/files.hpp"

namespace elvarin::harness {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBackupSuffix = ".avant-elvarin";
// More links than this in a row is a loop; the path is then written as it is, and that fails.
constexpr int kMaxLinks = 40;
constexpr int kMaxBackups = 1000;

fs::path backup_name(const fs::path& path, int number) {
  fs::path named = path;
  named += kBackupSuffix;
  if (number != 1) {
    named += "-";
    named += std::to_string(number);
  }
  return named;
}

// Those of the configuration being replaced: a configuration that holds other servers' tokens must not
// become readable by others because it was rewritten.
std::optional<fs::perms> permissions_of(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) return std::nullopt;
  return status.permissions();
}

}  // namespace

std::optional<std::string> existing_text(const fs::path& config) {
  auto text = platform::read_file(config);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::expected<std::optional<std::string>, std::string> text_to_edit(const fs::path& config) {
  auto text = platform::read_file(config);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
  return std::unexpected("lecture impossible (" + text.error().message() + ") : je ne le modifie pas");
}

std::expected<std::optional<fs::path>, std::string> backup(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) return std::optional<fs::path>();
  for (int number = 1; number <= kMaxBackups; ++number) {
    const fs::path copy = backup_name(path, number);
    // Without overwrite, an existing copy fails the copy itself, so that no check can race it.
    if (fs::copy_file(path, copy, fs::copy_options::none, error)) return std::optional<fs::path>(copy);
    if (error != std::errc::file_exists) break;
  }
  return std::unexpected("copie de sécurité impossible : " + error.message());
}

fs::path link_target(const fs::path& path) {
  fs::path current = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    std::error_code error;
    if (!fs::is_symlink(current, error)) return current;
    const fs::path target = fs::read_symlink(current, error);
    if (error) return current;
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return path;
}

std::expected<void, std::string> write_config(const fs::path& path, std::string_view text) {
  const fs::path target = link_target(path);
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected("création du dossier impossible : " + error.message());
  // The rename is the only step that touches the configuration: before it the old file is intact, and
  // after it, once the folder is synced, a crash leaves the new one whole.
  if (auto replaced = platform::replace_file(target, text, permissions_of(target)); !replaced) {
    return std::unexpected("écriture impossible : " + replaced.error().message());
  }
  if (auto synced = platform::sync_directory(folder)) return std::unexpected("écriture impossible : " + synced.message());
  return {};
}

}  // namespace elvarin::harness
