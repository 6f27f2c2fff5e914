#ifndef MOX_STD_RANDOM_H
#define MOX_STD_RANDOM_H

// The deterministic random mapping behind every draw of the engine: the
// MurmurHash3 64-bit finalizer advances a one-word state, and each draw maps
// the new state to a unit value or a ranged number.

#include <cstdint>
#include <limits>
#include <type_traits>

namespace mox::random {

// murmur64()
//
// The MurmurHash3 64-bit finalizer (fmix64): a bijection with 0 as fixed point.
[[nodiscard]] constexpr std::uint64_t murmur64(std::uint64_t h) noexcept {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// murmur_double64()
//
// Advances `seed` once and maps the new state to [0, 1]; exactly 1.0 for
// states of 2^64 - 1024 and above.
[[nodiscard]] inline double murmur_double64(std::uint64_t& seed) noexcept {
  seed = murmur64(seed);
  return static_cast<double>(seed) / static_cast<double>(std::numeric_limits<std::uint64_t>::max());
}

// murmur_random64()
//
// Advances `seed` once and maps it to a value from `min` to `max`: min + span
// * u in double precision. Integers are truncated, so a range from 0 to n
// gives n only for a unit value of exactly 1.0.
template <typename T>
[[nodiscard]] T murmur_random64(std::uint64_t& seed, T min, T max) noexcept {
  static_assert(std::is_arithmetic_v<T>);
  const double u = murmur_double64(seed);
  if constexpr (std::is_floating_point_v<T>) {
    const T span = max - min;
    return static_cast<T>(static_cast<double>(min) + static_cast<double>(span) * u);
  } else {
    using U = std::make_unsigned_t<T>;
    const U span = static_cast<U>(max) - static_cast<U>(min);
    // Results that round up to 2^bits, which no U can hold, give `max`.
    constexpr double limit = static_cast<double>(std::numeric_limits<U>::max()) + 1.0;
    if constexpr (std::is_signed_v<T>) {
      // Signed ranges draw an unsigned offset above `min`, so that negative
      // bounds truncate the same way as positive ones.
      const double offset = static_cast<double>(span) * u;
      return offset >= limit ? max : static_cast<T>(static_cast<U>(min) + static_cast<U>(offset));
    } else {
      const double r = static_cast<double>(min) + static_cast<double>(span) * u;
      return r >= limit ? max : static_cast<T>(r);
    }
  }
}

}  // namespace mox::random

#endif
