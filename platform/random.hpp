// The operating system's secure random source.
#pragma once

#include <cstddef>

namespace elvarin::platform {

// Fills `buffer` with `size` bytes from the operating system's secure random source (getrandom on
// Linux, arc4random_buf on macOS). Aborts if the source is unavailable: nothing sound can go on then.
void random_bytes(void* buffer, std::size_t size);

}  // namespace elvarin::platform
