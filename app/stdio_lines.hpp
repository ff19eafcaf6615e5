// The serve loop's input: lines read from a file descriptor, with the operating system's error text
// when reading fails.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace elvarin::app {

class LineReader {
 public:
  // Reads from `fd`, which the caller keeps open.
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its newline and without one carriage return before it; the last line may
  // lack its newline. Nothing at the end of input; the OS error text when reading failed.
  std::expected<std::optional<std::string>, std::string> next();

 private:
  std::optional<std::string> take_line();
  std::expected<void, std::string> read_more();

  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;    // where the first line not yet taken begins
  std::size_t scanned_ = 0;  // buffer_ holds no newline between start_ and here
  bool at_end_ = false;
};

}  // namespace elvarin::app
