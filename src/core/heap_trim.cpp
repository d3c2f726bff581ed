/*
 * Trims the glibc heap with zero top padding; elsewhere does nothing.
 */
#include "core/heap_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavix {

void release_free_heap() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

}  // namespace tavix
