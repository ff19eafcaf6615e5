/*
 * Cuts a descriptor's bytes into lines by searching the buffer first and reading another chunk
 * only when it holds no complete line.
 */
#include "app/stdio_lines.hpp"

#include "platform/descriptors.hpp"

namespace elvarin::app {
namespace {

constexpr std::size_t kReadChunk = 65536;

}  // namespace

std::expected<std::optional<std::string>, std::string> LineReader::next() {
  while (true) {
    if (auto line = take_line()) return line;
    // Tested after take_line, which can still return an unterminated last line once the input has
    // ended.
    if (at_end_) return std::nullopt;
    if (auto read = read_more(); !read) return std::unexpected(read.error());
  }
}

// A whole line from the buffer, or the unterminated rest once the input has ended.
std::optional<std::string> LineReader::take_line() {
  const auto newline = buffer_.find('\n', scanned_);
  if (newline == std::string::npos) {
    // The next search resumes here, so a long line arriving in many chunks is not rescanned.
    scanned_ = buffer_.size();
    if (!at_end_ || start_ == buffer_.size()) return std::nullopt;
  }
  const std::size_t end = newline == std::string::npos ? buffer_.size() : newline;
  std::string line = buffer_.substr(start_, end - start_);
  start_ = newline == std::string::npos ? end : end + 1;
  scanned_ = start_;
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

std::expected<void, std::string> LineReader::read_more() {
  // Taken lines are dropped once per read, not once per line; both offsets then shift by start_.
  buffer_.erase(0, start_);
  scanned_ -= start_;
  start_ = 0;
  char chunk[kReadChunk];
  const auto count = platform::read_some(fd_, chunk, sizeof chunk);
  if (!count) return std::unexpected(count.error().message());
  if (*count == 0) {
    at_end_ = true;
  } else {
    buffer_.append(chunk, *count);
  }
  return {};
}

}  // namespace elvarin::app
