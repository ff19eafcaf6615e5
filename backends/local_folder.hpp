// The storage backend over a local directory: the library folder as the file-sync service lays it out.
// `resolve` is the guard that keeps every operation inside the library, symbolic links included.
#pragma once

#include <filesystem>

#include "sync/storage.hpp"

namespace elvarin::backends {

class LocalFolder final : public sync::StorageBackend {
 public:
  explicit LocalFolder(std::filesystem::path root) : root_(std::move(root)) {}

  // The root joined with a relative path; absolute paths, "..", root or drive components and NUL bytes
  // are refused (InvalidPath) before any file is touched. A symbolic link on the way must lead to a
  // place inside the root: else OutsideLibrary; a link that loops fails with Io, one that leads
  // nowhere with NotFound (so that nothing is created at its target).
  std::expected<std::filesystem::path, sync::StorageError> resolve(std::string_view path) const;

  std::expected<std::vector<std::string>, sync::StorageError> list(std::string_view folder) override;
  std::expected<std::string, sync::StorageError> read(std::string_view file) override;
  std::expected<std::string, sync::StorageError> read_from(std::string_view file, std::uint64_t offset) override;
  std::expected<void, sync::StorageError> append(std::string_view file, std::string_view bytes) override;
  std::expected<void, sync::StorageError> write_atomic(std::string_view file, std::string_view bytes) override;
  // Through resolve, like read: a link that leads out of the library gives nothing.
  std::optional<platform::FileIdentity> identity(std::string_view file) override;
  // Looked at on each call: the folder may be created, or mounted, after the backend.
  bool identities_trusted() override;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::expected<void, sync::StorageError> check_links(const std::filesystem::path& relative,
                                                     std::string_view path) const;

  std::filesystem::path root_;
};

}  // namespace elvarin::backends
