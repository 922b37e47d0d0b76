// zrsvFreeMemory: gives the memory the allocator keeps free back to the
// system.
//
// The server program allocates through tcmalloc, which keeps what a
// statement, a result or an answer freed for later allocations: without a
// word the process would stay at the size of its busiest moment. The server
// calls this when a session or a connection ends, so its resident memory
// comes back to about its idle figure. Without tcmalloc (sanitizer builds)
// glibc's allocator is trimmed instead.
//
// Thread safety: any thread.
#pragma once

void zrReturnFreeMemory();
