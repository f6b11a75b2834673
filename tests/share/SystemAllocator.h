#pragma once

// Whether resident memory shows what the program itself takes: with AddressSanitizer it shows the
// sanitizer's, which pads every block and keeps freed ones aside for a while.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool SystemAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool SystemAllocator = false;
#else
inline constexpr bool SystemAllocator = true;
#endif
#else
inline constexpr bool SystemAllocator = true;
#endif

// How much longer the program takes for its work here: AddressSanitizer checks every access, so
// latency bounds stretch with it.
inline constexpr double SanitizerSlowdown = SystemAllocator ? 1.0 : 4.0;
