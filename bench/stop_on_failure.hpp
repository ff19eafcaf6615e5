// How a benchmark program stops at a step that failed: "<program>: <why>" on standard error and exit
// status 1, so that bench/run shows which program and which step broke.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <utility>

namespace elvarin::bench {

// Defined once by each benchmark program: the name its failures start with.
extern const char* const kProgramName;

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", kProgramName, what.c_str());
  std::exit(1);
}

// The value of a step that must succeed.
template <class T, class E>
T take(std::expected<T, E> result) {
  if (!result) fail(result.error().message());
  return std::move(*result);
}

}  // namespace elvarin::bench
