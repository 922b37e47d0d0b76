// Whether the build runs under a sanitizer, whose allocator takes the place
// of the C library's and checks only the memory that comes from it.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kzrSanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool kzrSanitizerAllocator = true;
#else
inline constexpr bool kzrSanitizerAllocator = false;
#endif
#else
inline constexpr bool kzrSanitizerAllocator = false;
#endif
