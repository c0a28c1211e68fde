// Page faults of the calling thread, for the tests that prove the audio
// thread's paths touch only memory that was faulted in before (a buffer
// first touched on the audio thread costs a fault there, like an
// allocation). Under AddressSanitizer the shadow memory is faulted in as it
// is first used, so those builds do not count (kCountsPageFaults).
#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace vek::test {

#ifdef __SANITIZE_ADDRESS__
inline constexpr bool kCountsPageFaults = false;
#else
inline constexpr bool kCountsPageFaults = true;
#endif

inline std::int64_t threadPageFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<std::int64_t>(usage.ru_minflt) + static_cast<std::int64_t>(usage.ru_majflt);
}

}  // namespace vek::test
