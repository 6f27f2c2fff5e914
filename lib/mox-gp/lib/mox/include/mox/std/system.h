#ifndef MOX_STD_SYSTEM_H
#define MOX_STD_SYSTEM_H

// Processor-level readings: the x86 time-stamp counter, the profiler's
// cycles clock.

#include <cstdint>

namespace mox::system {

// rdtsc()
//
// The processor's time-stamp counter. No fence or serialising instruction
// goes with it, so the reading may drift past neighbouring instructions by a
// few cycles.
[[nodiscard]] inline std::uint64_t rdtsc() noexcept {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  asm volatile("rdtsc" : "=a"(low), "=d"(high));
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

}  // namespace mox::system

#endif
