// A target's own check: when it does not hold, say which one before aborting, so that a replayed
// reproducer names the broken promise and not only the signal.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace elvarin::fuzz {

inline void require(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", promise);
  std::abort();
}

}  // namespace elvarin::fuzz
