// The one interface through which the engine touches a library folder. Paths are relative to the
// library root, with "/" as separator.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.hpp"

namespace elvarin::sync {

struct StorageError {
  // NotAFolder: a folder was asked for and a file is there (or on the way); NotAFile: the reverse;
  // OutsideLibrary: a symbolic link on the way leads out of the library folder.
  enum class Kind { NotFound, InvalidPath, Io, NotAFolder, NotAFile, OutsideLibrary };
  Kind kind;
  std::string text;  // the path; for Io the path, " : " and the system's message
  // "not found: {}", "invalid path: {}", "I/O error: {}", "not a folder: {}", "not a file: {}",
  // "outside the library: {}"
  std::string message() const;
};

class StorageBackend {
 public:
  virtual ~StorageBackend() = default;

  // Entry names of a folder, sorted by bytes; an absent folder gives an empty list.
  virtual std::expected<std::vector<std::string>, StorageError> list(std::string_view folder) = 0;
  virtual std::expected<std::string, StorageError> read(std::string_view file) = 0;
  // From `offset` to the end; empty at or past the end.
  virtual std::expected<std::string, StorageError> read_from(std::string_view file, std::uint64_t offset) = 0;
  // Adds the bytes at the end (creating the file and its folders) and returns once they are on stable storage.
  virtual std::expected<void, StorageError> append(std::string_view file, std::string_view bytes) = 0;
  // Replaces the file in one step: readers see the old content or the new, never a mix.
  virtual std::expected<void, StorageError> write_atomic(std::string_view file, std::string_view bytes) = 0;

  // What tells the file's present state from another without reading it, of the file read() would
  // read; nothing when this backend cannot vouch for it (the file is missing or not a file, or its file
  // system does not keep identities faithfully). The caller still decides whether the timestamps had
  // settled (platform::timestamps_settled).
  virtual std::optional<platform::FileIdentity> identity(std::string_view /*file*/) { return std::nullopt; }
  // Whether the library's own file system keeps identities faithfully: when false, identity() gives
  // nothing for any of its files.
  virtual bool identities_trusted() { return false; }
};

}  // namespace elvarin::sync
