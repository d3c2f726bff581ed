// Giving the allocator's free memory back to the system.
#pragma once

namespace tavix {

// Returns the free pages of every malloc arena to the system (glibc's
// malloc_trim); nothing where the C library has no such call. Safe from any
// thread; it takes each arena's lock in turn, so it belongs off the main
// thread, after a burst of work whose scratch memory is gone.
void release_free_heap();

}  // namespace tavix
