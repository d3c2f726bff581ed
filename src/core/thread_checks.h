// Whether this build checks thread ownership: the lock order of ranked
// mutexes and the main-thread assertions. On in builds without NDEBUG and in
// the sanitizer builds (the build defines TAVIX_THREAD_CHECKS for those, so
// CI's optimised sanitizer build checks too); off in release builds.
#pragma once

#if defined(TAVIX_THREAD_CHECKS) || !defined(NDEBUG)
#define TAVIX_THREAD_CHECKS_ON 1
#else
#define TAVIX_THREAD_CHECKS_ON 0
#endif

namespace tavix {

inline constexpr bool kThreadChecks = TAVIX_THREAD_CHECKS_ON;

}  // namespace tavix
