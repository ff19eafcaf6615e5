#include "mcp/library_opening.hpp"

#include <chrono>
#include <utility>

namespace elvarin::mcp {

LibraryOpening::LibraryOpening(OpenedLibrary opened) : expects_writer_(!opened.engine.read_only()) {
  opened_.emplace(std::move(opened));
}

LibraryOpening::~LibraryOpening() {
  if (thread_.joinable()) thread_.join();
}

OpeningOutcome& LibraryOpening::wait() {
  if (!opened_) opened_.emplace(pending_.get());
  return *opened_;
}

bool LibraryOpening::done() {
  if (!opened_ && pending_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) wait();
  return opened_.has_value();
}

bool LibraryOpening::writable() {
  if (!done()) return expects_writer_;
  return opened_->has_value() && !(*opened_)->engine.read_only();
}

}  // namespace elvarin::mcp
