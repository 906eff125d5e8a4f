#pragma once
// How many times the processor time of an optimised build this build takes for the same work:
// an unoptimised build five times, a sanitizer that instruments every memory access three
// (AddressSanitizer) or six (ThreadSanitizer) times more. Tests that hold work to its thread's
// processor time, and the fuzz targets' oracle that holds an input to its time, scale what they
// allow by it: the allowance is for the work, not the build. Header only, so programs outside
// the tests (the fuzz targets) use it without linking the test support.

namespace testsupport {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 6;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int kSanitizerSlowdown = 6;
#elif __has_feature(address_sanitizer)
inline constexpr int kSanitizerSlowdown = 3;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

#ifdef NDEBUG
inline constexpr int kBuildSlowdown = kSanitizerSlowdown;
#else
inline constexpr int kBuildSlowdown = 5 * kSanitizerSlowdown;
#endif

}  // namespace testsupport
