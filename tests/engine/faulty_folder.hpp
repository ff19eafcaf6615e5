// A library folder whose writes fail on demand, the way a full disk or a crash in the middle of an
// append would make them fail. Tests run as root in CI, where permissions cannot make a write fail.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backends/local_folder.hpp"

namespace elvarin::engine_test {

// Shared between the test and the folder that the engine owns.
struct Faults {
  int appends_to_fail = 0;  // the next this many appends fail
  // Of a failing append, how many of its bytes still reach the file (none when unset).
  std::function<std::size_t(std::string_view bytes)> bytes_before_failure;
  int atomic_writes_to_fail = 0;    // the next this many record replacements fail
  std::vector<std::string> writes;  // every path appended to or replaced, failed or not, in order
};

class FaultyFolder final : public sync::StorageBackend {
 public:
  FaultyFolder(std::filesystem::path root, std::shared_ptr<Faults> faults)
      : folder_(std::move(root)), faults_(std::move(faults)) {}

  std::expected<std::vector<std::string>, sync::StorageError> list(std::string_view folder) override {
    return folder_.list(folder);
  }
  std::expected<std::string, sync::StorageError> read(std::string_view file) override { return folder_.read(file); }
  std::expected<std::string, sync::StorageError> read_from(std::string_view file, std::uint64_t offset) override {
    return folder_.read_from(file, offset);
  }
  std::expected<void, sync::StorageError> append(std::string_view file, std::string_view bytes) override;
  std::expected<void, sync::StorageError> write_atomic(std::string_view file, std::string_view bytes) override;

 private:
  backends::LocalFolder folder_;
  std::shared_ptr<Faults> faults_;
};

// The text of every injected failure, after the path and " : ".
inline constexpr std::string_view kInjectedFailure = "No space left on device (injected)";

}  // namespace elvarin::engine_test
