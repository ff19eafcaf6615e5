#include "platform/random.hpp"

#include <cerrno>
#include <cstdlib>

#if defined(__APPLE__)
#include <stdlib.h>
#else
#include <sys/random.h>
#endif

namespace elvarin::platform {

void random_bytes(void* buffer, std::size_t size) {
#if defined(__APPLE__)
  ::arc4random_buf(buffer, size);
#else
  auto* cursor = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    // Large requests may be served in parts, and a signal may interrupt the wait for entropy at boot.
    ssize_t got = ::getrandom(cursor, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    cursor += got;
    size -= static_cast<std::size_t>(got);
  }
#endif
}

}  // namespace elvarin::platform
