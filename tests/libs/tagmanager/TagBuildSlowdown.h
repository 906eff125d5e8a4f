#pragma once
// How many times the processor time of an optimised build this build takes for the same work:
// unoptimised builds, and sanitizers that instrument every memory access on top. Tests that hold
// work to its thread's processor time scale what they allow by it, and give the runtime's own
// bound the same room where honest work must fit under it.

namespace tagtest {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kBuildSlowdown = 30;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kBuildSlowdown = 15;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int kBuildSlowdown = 30;
#elif __has_feature(address_sanitizer)
inline constexpr int kBuildSlowdown = 15;
#elif !defined(NDEBUG)
inline constexpr int kBuildSlowdown = 10;
#else
inline constexpr int kBuildSlowdown = 1;
#endif
#elif !defined(NDEBUG)
inline constexpr int kBuildSlowdown = 10;
#else
inline constexpr int kBuildSlowdown = 1;
#endif

}  // namespace tagtest
