// Scratch folders and whole files for the tests that touch the disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace elvarin::testing {

// A fresh folder under the system's temporary folder, removed with its content when dropped. Throws
// std::runtime_error when it cannot be created.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `text` to `path`, created or truncated, with its missing folders. Throws std::runtime_error
// when it cannot.
void write_text(const std::filesystem::path& path, std::string_view text);

// The file's bytes; "" when it is missing or cannot be read (tests compare against the expected text).
std::string read_text(const std::filesystem::path& path);

// The names in `folder`, sorted; empty when it is missing.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace elvarin::testing
