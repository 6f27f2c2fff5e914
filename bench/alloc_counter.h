#ifndef MOX_BENCH_ALLOC_COUNTER_H
#define MOX_BENCH_ALLOC_COUNTER_H

// Counts heap allocations (operator new and aligned_alloc) made by the
// process, so that benchmarks can report allocations per operation.

#include <cstdint>

namespace mox::bench {

[[nodiscard]] std::uint64_t allocations() noexcept;

}  // namespace mox::bench

#endif
