#ifndef MOX_STD_MEMORY_UTIL_H
#define MOX_STD_MEMORY_UTIL_H

// Growth policy shared by the utility library's growable buffers.

#include <cstddef>

namespace mox::mem {

// next_byte_allocation()
//
// The capacity that follows `current`: `minimum` while small, doubling up to
// `max_double`, then linear growth by `max_double`.
[[nodiscard]] constexpr std::size_t next_byte_allocation(std::size_t current, std::size_t max_double,
                                                         std::size_t minimum) noexcept {
  if (current < minimum) return minimum;
  if (current < max_double) return current * 2;
  return current + max_double;
}

}  // namespace mox::mem

#endif
