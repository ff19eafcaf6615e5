// The projection kept on this machine between runs, outside the library folder: an image of the store
// with what was read to build it. A start whose library still holds those bytes loads it and reads
// only what is new; any difference, doubt or error means a full replay, and the cache never changes
// an answer.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "store/image.hpp"

namespace elvarin::engine {

// Where one library's cache lives and what may read it.
struct ProjectionCache {
  std::filesystem::path file;
  // Names the program that writes the cache, down to its build: a cache of another build is ignored,
  // since its replay may have resolved operations differently.
  std::string build;
  // The library as its canonical path, so that two libraries never share a cache.
  std::string library;
};

// What an opening made of its cache.
enum class CacheUse : std::uint8_t {
  Off,          // no cache was given
  Missing,      // no cache file yet
  Unusable,     // damaged, of another build, schema or library, or unreadable
  Outdated,     // the library no longer holds what the cache was built from (or holds damaged files)
  Loaded,       // the projection came from the cache
};

// A cache file ready to be written, made on the engine's thread; writing it touches nothing of the
// engine, so any thread may do it.
class CacheWrite {
 public:
  CacheWrite(std::filesystem::path file, store::Image content) : file_(std::move(file)), content_(std::move(content)) {}

  // Replaces the cache file in one step (mode 0600, its folder created 0700 when missing); readers see
  // the old file or the new one. The error is the system's text.
  std::expected<void, std::string> write() const;

 private:
  std::filesystem::path file_;
  store::Image content_;
};

}  // namespace elvarin::engine
