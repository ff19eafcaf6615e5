#include "sync/storage.hpp"

namespace elvarin::sync {

std::string StorageError::message() const {
  switch (kind) {
    case Kind::NotFound: return "not found: " + text;
    case Kind::InvalidPath: return "invalid path: " + text;
    case Kind::Io: return "I/O error: " + text;
    case Kind::NotAFolder: return "not a folder: " + text;
    case Kind::NotAFile: return "not a file: " + text;
    case Kind::OutsideLibrary: return "outside the library: " + text;
  }
  return text;
}

}  // namespace elvarin::sync
