#ifndef MOX_TESTS_PROFILING_INTERVAL_MAKER_H
#define MOX_TESTS_PROFILING_INTERVAL_MAKER_H

// Intervals with exact totals, for tests that must not depend on real time.

#include <cstdint>
#include <string>

#include <mox/profiling/profiler_v2.h>

namespace mox::test {

// A heap interval with the given totals, as if it had run `count` times; a
// profile_t takes ownership of it.
inline interval_t* made(const std::string& name, pf_time_t wall, pf_time_t thread, pf_cycle_t cycles,
                        std::uint64_t count = 1) {
  return new interval_t(0, 0, wall, 0, 0, thread, 0, 0, cycles, count, name);
}

}  // namespace mox::test

#endif
