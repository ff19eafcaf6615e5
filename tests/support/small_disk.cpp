#include "tests/support/small_disk.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace elvarin::testing {
namespace {

constexpr std::string_view kFiller = "filler";
constexpr std::size_t kFillChunk = 4096;

// The mount commands rather than the system call: the same source builds where there is none.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string quoted(const std::filesystem::path& path) { return std::string("'").append(path.string()).append("'"); }

}  // namespace

SmallDisk::SmallDisk(std::size_t kib) {
  if (!run("mount -t tmpfs -o size=" + std::to_string(kib) + "k tmpfs " + quoted(path()))) {
    unavailable_ = "cannot mount a tmpfs here (needs root and a system that allows mounting)";
  }
}

SmallDisk::~SmallDisk() {
  if (!unavailable_) (void)run("umount " + quoted(path()));
}

void SmallDisk::fill() const {
  std::ofstream out(path() / kFiller, std::ios::binary);
  const std::string chunk(kFillChunk, 'x');
  while (out.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && out.flush()) {
  }
  // What is left is smaller than a chunk: take it byte by byte.
  out.clear();
  while (out.put('x') && out.flush()) {
  }
}

void SmallDisk::free_space() const {
  std::error_code ignored;
  std::filesystem::remove(path() / kFiller, ignored);
}

void SmallDisk::remount_read_only() const {
  if (!run("mount -o remount,ro " + quoted(path()))) throw std::runtime_error("cannot remount read-only");
}

void SmallDisk::remount_writable() const {
  if (!run("mount -o remount,rw " + quoted(path()))) throw std::runtime_error("cannot remount writable");
}

}  // namespace elvarin::testing
