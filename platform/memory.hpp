// Memory the C library's allocator keeps after it was freed, handed back to the system.
#pragma once

namespace elvarin::platform {

// Returns to the system the free pages the allocator keeps for later allocations (glibc's
// malloc_trim, the default zone's pressure relief on macOS); elsewhere nothing. Worth calling after
// a phase that freed much at once: the freed memory otherwise counts as the process's for its whole
// life.
void give_back_free_memory();

// Makes every thread allocate from one pool, which give_back_free_memory can empty whole: glibc
// gives each thread that allocates a pool of its own, and does not hand back the free end of those.
// Called first thing, before any other thread exists. A server runs few threads, which do not
// allocate at the same time.
void allocate_from_one_pool();

}  // namespace elvarin::platform
