#include "zrsvFreeMemory.h"

#include <malloc.h>

// tcmalloc's C entry point; null when the program does not link tcmalloc.
extern "C" void MallocExtension_ReleaseFreeMemory(void) __attribute__((weak));

void zrReturnFreeMemory() {
  if (MallocExtension_ReleaseFreeMemory)
    MallocExtension_ReleaseFreeMemory();
  else
    (void)malloc_trim(0);
}
