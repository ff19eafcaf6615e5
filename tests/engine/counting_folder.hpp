// A library folder that counts how often each of its files is read: what shows that a start spared
// reading a file.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backends/local_folder.hpp"

namespace elvarin::testing {

class CountingFolder final : public sync::StorageBackend {
 public:
  using Reads = std::map<std::string, int, std::less<>>;  // by path in the library

  // `reads` may outlive the folder, which an engine owns.
  explicit CountingFolder(const std::filesystem::path& root, std::shared_ptr<Reads> reads = std::make_shared<Reads>())
      : folder_(root), reads_(std::move(reads)) {}

  std::expected<std::vector<std::string>, sync::StorageError> list(std::string_view folder) override {
    return folder_.list(folder);
  }
  std::expected<std::string, sync::StorageError> read(std::string_view file) override {
    ++(*reads_)[std::string(file)];
    return folder_.read(file);
  }
  std::expected<std::string, sync::StorageError> read_from(std::string_view file, std::uint64_t offset) override {
    ++(*reads_)[std::string(file)];
    return folder_.read_from(file, offset);
  }
  std::expected<void, sync::StorageError> append(std::string_view file, std::string_view bytes) override {
    return folder_.append(file, bytes);
  }
  std::expected<void, sync::StorageError> write_atomic(std::string_view file, std::string_view bytes) override {
    return folder_.write_atomic(file, bytes);
  }
  std::optional<platform::FileIdentity> identity(std::string_view file) override { return folder_.identity(file); }
  bool identities_trusted() override { return folder_.identities_trusted(); }

  const Reads& reads() const { return *reads_; }

 private:
  backends::LocalFolder folder_;
  std::shared_ptr<Reads> reads_;
};

}  // namespace elvarin::testing
