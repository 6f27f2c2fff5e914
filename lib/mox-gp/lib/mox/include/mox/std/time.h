#ifndef MOX_STD_TIME_H
#define MOX_STD_TIME_H

// Clock readings for the profiler: wall time and the calling thread's CPU
// time, both as signed nanosecond counts.

#include <time.h>

#include <chrono>
#include <cstdint>

namespace mox::system {

// getCurrentTimeNanoseconds()
//
// The system (wall) clock as nanoseconds since the Unix epoch.
[[nodiscard]] inline std::int64_t getCurrentTimeNanoseconds() noexcept {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

// getCPUThreadTime()
//
// The CPU time consumed by the calling thread, in nanoseconds.
[[nodiscard]] inline std::int64_t getCPUThreadTime() noexcept {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + static_cast<std::int64_t>(now.tv_nsec);
}

}  // namespace mox::system

#endif
