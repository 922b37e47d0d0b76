#include "zrsvFreeMemory.h"
#include "zrllSanitizer.h"

#include <malloc.h>

// tcmalloc's C entry point; null when the program does not link tcmalloc.
extern "C" void MallocExtension_ReleaseFreeMemory(void) __attribute__((weak));
extern "C" void MallocExtension_MarkThreadIdle(void) __attribute__((weak));

namespace {

// A sanitizer's allocator takes the place of the C library's: trimming the
// C library's heap then works on arenas nobody allocates from, and breaks
// them. Such a build leaves the memory to its allocator.
constexpr bool kOwnAllocator = kzrSanitizerAllocator;

}  // namespace

void zrReturnFreeMemory() {
  // The calling thread's cache first (a connection's or a session's
  // thread, which ran its statements), so that what it holds is released
  // too; the thread takes a cache again at its next allocation.
  if (MallocExtension_MarkThreadIdle) MallocExtension_MarkThreadIdle();
  if (MallocExtension_ReleaseFreeMemory)
    MallocExtension_ReleaseFreeMemory();
  else if (!kOwnAllocator)
    (void)malloc_trim(0);
}
