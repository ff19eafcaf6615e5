#include "tests/engine/faulty_folder.hpp"

#include <algorithm>

namespace elvarin::engine_test {
namespace {

sync::StorageError injected(std::string_view file) {
  return sync::StorageError{sync::StorageError::Kind::Io, std::string(file) + " : " + std::string(kInjectedFailure)};
}

}  // namespace

std::expected<void, sync::StorageError> FaultyFolder::append(std::string_view file, std::string_view bytes) {
  faults_->writes.emplace_back(file);
  if (faults_->appends_to_fail == 0) return folder_.append(file, bytes);
  --faults_->appends_to_fail;
  std::size_t kept = faults_->bytes_before_failure ? std::min(faults_->bytes_before_failure(bytes), bytes.size()) : 0;
  if (kept > 0) {
    if (auto partial = folder_.append(file, bytes.substr(0, kept)); !partial) return partial;
  }
  return std::unexpected(injected(file));
}

std::expected<void, sync::StorageError> FaultyFolder::write_atomic(std::string_view file, std::string_view bytes) {
  faults_->writes.emplace_back(file);
  if (faults_->atomic_writes_to_fail == 0) return folder_.write_atomic(file, bytes);
  --faults_->atomic_writes_to_fail;
  return std::unexpected(injected(file));
}

}  // namespace elvarin::engine_test
