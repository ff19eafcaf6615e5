#include "sync/storage.hpp"

namespace elvarin::sync {

std::string StorageError::message() const {
  switch (kind) {
    case Kind::NotFound: return "not found: " + text;
    case Kind::InvalidPath: return "invalid path: " + text;
    case Kind::Io: return "I/O error: " + text;
  }
  return text;
}

}  // namespace elvarin::sync
