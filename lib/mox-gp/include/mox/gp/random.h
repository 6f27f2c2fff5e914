#ifndef MOX_GP_RANDOM_H
#define MOX_GP_RANDOM_H

// random_t: the engine's random source, one state word advanced once per
// draw, so that a run is a pure function of its seed; derive_stream() gives
// the independent streams that parallel creation draws from.

#include <cstddef>
#include <cstdint>

#include <mox/std/random.h>

namespace mox::gp {

class random_t {
 public:
  // Starts at `seed`, used as the state as it is.
  explicit random_t(std::uint64_t seed) : seed(seed) {}

  // The current state: a random_t built from it draws what this one would.
  [[nodiscard]] std::uint64_t get_seed() const noexcept { return seed; }

  // Replaces the state.
  void set_seed(std::uint64_t state) noexcept { seed = state; }

  // Every draw advances the state once. A unit draw u lies in [0, 1]; it is
  // exactly 1.0 for about one state in 2^54, so each ranged draw below can
  // return its upper bound, `max` included.

  // u as a float, in [0, 1].
  [[nodiscard]] float get_float() noexcept { return static_cast<float>(random::murmur_double64(seed)); }
  // u, in [0, 1].
  [[nodiscard]] double get_double() noexcept { return random::murmur_double64(seed); }
  // min + (max - min) * u, in [min, max].
  [[nodiscard]] double get_double(double min, double max) noexcept {
    return random::murmur_random64<double>(seed, min, max);
  }
  // min + (max - min) * u in double precision, rounded to float: in [min, max].
  [[nodiscard]] float get_float(float min, float max) noexcept {
    return random::murmur_random64<float>(seed, min, max);
  }
  // The integer draws truncate min + (max - min) * u toward zero: from min to
  // max - 1, and max only when u is exactly 1.0 (get_size_t(0, 5) can return
  // 5). get_index() never returns its end.
  [[nodiscard]] std::int32_t get_i32(std::int32_t min, std::int32_t max) noexcept {
    return random::murmur_random64<std::int32_t>(seed, min, max);
  }
  [[nodiscard]] std::uint32_t get_u32(std::uint32_t min, std::uint32_t max) noexcept {
    return random::murmur_random64<std::uint32_t>(seed, min, max);
  }
  [[nodiscard]] std::int64_t get_i64(std::int64_t min, std::int64_t max) noexcept {
    return random::murmur_random64<std::int64_t>(seed, min, max);
  }
  [[nodiscard]] std::uint64_t get_u64(std::uint64_t min, std::uint64_t max) noexcept {
    return random::murmur_random64<std::uint64_t>(seed, min, max);
  }
  [[nodiscard]] std::size_t get_size_t(std::size_t min, std::size_t max) noexcept {
    return random::murmur_random64<std::uint64_t>(seed, min, max);
  }

  // get_index()
  //
  // An index from `begin` up to, not including, `end` (end > begin):
  // get_size_t(begin, end), with the draw of exactly 1.0, which would give
  // `end`, taken as the last index.
  [[nodiscard]] std::size_t get_index(std::size_t begin, std::size_t end) noexcept {
    const std::size_t index = get_size_t(begin, end);
    return index < end ? index : end - 1;
  }
  [[nodiscard]] std::size_t get_index(std::size_t end) noexcept { return get_index(0, end); }

  // True for a unit draw below 0.5.
  [[nodiscard]] bool choice() noexcept { return random::murmur_double64(seed) < 0.5; }
  // True for a unit draw of at most `cutoff`.
  [[nodiscard]] bool choice(double cutoff) noexcept { return random::murmur_double64(seed) <= cutoff; }

  // select()
  //
  // A uniformly chosen element of a non-empty container.
  template <typename Container>
  [[nodiscard]] auto& select(Container& container) noexcept {
    return container[get_index(container.size())];
  }

 private:
  std::uint64_t seed;
};

// derive_stream()
//
// The engine of stream `index` of `generation` in a run seeded with `seed`,
// for draws that must not depend on the thread that makes them. Each of the
// three is hashed and spread by an odd factor before they are mixed and
// hashed again, so that streams differing in any of them start from
// unrelated states. A mix of 0 (seed, generation and index all 0, say),
// murmur64's fixed point, which would draw 0 forever, starts from a fixed
// non-zero state instead.
[[nodiscard]] inline random_t derive_stream(std::uint64_t seed, std::uint64_t generation,
                                            std::uint64_t index) noexcept {
  using random::murmur64;
  const std::uint64_t state =
      murmur64((murmur64(seed) * 0x9e3779b97f4a7c15ULL) ^ (murmur64(generation) * 0xc2b2ae3d27d4eb4fULL) ^
               (murmur64(index) * 0x165667b19e3779f9ULL));
  return random_t(state == 0 ? 0x9e3779b97f4a7c15ULL : state);
}

}  // namespace mox::gp

#endif
