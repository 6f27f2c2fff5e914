#include <mox/gp/random.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/program.h>
#include <mox/std/random.h>

#include "test_util.h"

namespace mox::gp::random_test {
namespace {

using random::murmur64;
using random::murmur_double64;

// The finalizer is a bijection; its inverse finds a state with a given
// successor.
std::uint64_t inverse_multiply(std::uint64_t c) {
  std::uint64_t inverse = c;  // Newton's iteration for the inverse modulo 2^64
  for (int i = 0; i < 6; ++i) inverse *= 2 - c * inverse;
  return inverse;
}

std::uint64_t unmurmur64(std::uint64_t h) {
  h ^= h >> 33;
  h *= inverse_multiply(0xc4ceb9fe1a85ec53ULL);
  h ^= h >> 33;
  h *= inverse_multiply(0xff51afd7ed558ccdULL);
  h ^= h >> 33;
  return h;
}

// A state whose next unit draw is exactly 1.0.
std::uint64_t state_before_one() { return unmurmur64(std::numeric_limits<std::uint64_t>::max()); }

TEST(RandomTest, CheckValuesFromSeedOne) {
  struct {
    std::uint64_t state;
    double unit;
  } expected[] = {{0xb456bcfc34c2cb2cULL, 0.7044485202539007},
                  {0x7d6e4ac38b2b1be2ULL, 0.4899641730691368},
                  {0x5ab63ad545355d6aULL, 0.3543431063346438}};
  std::uint64_t state = 1;
  random_t engine(1);
  for (const auto& e : expected) {
    const double unit = murmur_double64(state);
    EXPECT_EQ(e.state, state);
    EXPECT_DOUBLE_EQ(e.unit, unit);
    EXPECT_EQ(unit, engine.get_double());
  }
}

TEST(RandomTest, SeedZeroNeverLeavesZero) {
  random_t engine(0);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(0.0, engine.get_double());
    EXPECT_EQ(7u, engine.get_u64(7, 100));
    EXPECT_TRUE(engine.choice());
    EXPECT_TRUE(engine.choice(0.0));
  }
}

TEST(RandomTest, RangedDrawsFromSeedOne) {
  random_t engine(1);
  const float value = engine.get_float(-5, 5);
  EXPECT_EQ(static_cast<float>(-5.0 + 10.0 * 0.7044485202539007), value);
  EXPECT_NEAR(2.0444852, value, 1e-6);

  random_t sizes(1);
  EXPECT_EQ(70u, sizes.get_size_t(0, 100));  // floor(100 * 0.70444...)
  random_t signed_draw(1);
  EXPECT_EQ(2, signed_draw.get_i32(-5, 5));  // -5 + floor(10 * 0.70444...)
}

TEST(RandomTest, EveryDrawAdvancesTheStateOnce) {
  random_t a(42);
  random_t b(42);
  (void)a.get_float(0, 1);
  (void)a.get_size_t(0, 10);
  (void)a.choice();
  (void)a.choice(0.3);
  std::uint64_t state = 42;
  for (int i = 0; i < 4; ++i) state = murmur64(state);
  b.set_seed(state);
  EXPECT_EQ(b.get_double(), a.get_double());
}

TEST(RandomTest, UnitDrawOfOneStaysInsideContainers) {
  const std::uint64_t state = state_before_one();
  ASSERT_EQ(std::numeric_limits<std::uint64_t>::max(), murmur64(state));

  EXPECT_EQ(1.0, random_t(state).get_double());
  EXPECT_EQ(5u, random_t(state).get_size_t(0, 5));  // the raw draw reaches the bound
  EXPECT_EQ(4u, random_t(state).get_index(5));
  EXPECT_EQ(9u, random_t(state).get_index(1, 10));
  EXPECT_TRUE(random_t(state).choice(1.0));
  EXPECT_FALSE(random_t(state).choice());

  const std::vector<operator_id> ids{operator_id(3), operator_id(4), operator_id(5)};
  random_t engine(state);
  EXPECT_EQ(operator_id(5), engine.select(ids));

  const std::vector<std::pair<operator_id, std::size_t>> pairs{{operator_id(1), 2}, {operator_id(2), 2}};
  random_t other(state);
  EXPECT_EQ(operator_id(2), other.select(pairs).first);
}

TEST(RandomTest, FullWidthRangesDoNotOverflow) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(max, random_t(state_before_one()).get_u64(0, max));
  EXPECT_EQ(std::numeric_limits<std::int64_t>::max(),
            random_t(state_before_one())
                .get_i64(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
}

TEST(RandomTest, ThreadEnginesStartFromTheProgramSeed) {
  test::on_fresh_thread([] {
    type_provider types;
    gp_program program(types, 1);
    random_t reference(1);
    EXPECT_EQ(reference.get_double(), program.get_random().get_double());
    EXPECT_EQ(&program.get_random(), &program.get_random());

    // A worker thread starts from the seed, not from this thread's state.
    double worker_first = 0;
    std::thread([&] { worker_first = program.get_random().get_double(); }).join();
    EXPECT_EQ(random_t(1).get_double(), worker_first);

    // A later program in the same thread continues the same engine.
    gp_program second(types, 99);
    EXPECT_EQ(reference.get_double(), second.get_random().get_double());
  });
}

TEST(RandomTest, DerivedStreamsStartApartAndNeverAtTheFixedPoint) {
  // Seed, generation and index 0 mix to 0, where an engine would draw 0 forever.
  random_t zero = derive_stream(0, 0, 0);
  EXPECT_NE(0u, zero.get_seed());
  EXPECT_NE(zero.get_double(), zero.get_double());

  // Streams one step apart in any coordinate, or with coordinates swapped,
  // start from different states.
  const struct {
    std::uint64_t seed, generation, index;
  } streams[] = {{7, 3, 5}, {8, 3, 5}, {7, 4, 5}, {7, 3, 6}, {7, 5, 3}, {3, 7, 5}, {5, 3, 7}, {7, 3, ~0ULL}};
  std::set<std::uint64_t> starts;
  for (const auto& s : streams) starts.insert(derive_stream(s.seed, s.generation, s.index).get_seed());
  EXPECT_EQ(std::size(streams), starts.size());
  EXPECT_EQ(derive_stream(7, 3, 5).get_seed(), derive_stream(7, 3, 5).get_seed());

  // Nor do they continue the thread engine of the same seed, which a client
  // may draw from before the run.
  for (const std::uint64_t seed : {1ULL, 41912ULL}) {
    std::set<std::uint64_t> orbit;
    for (std::uint64_t state = seed; orbit.size() < 1000; state = murmur64(state)) orbit.insert(state);
    for (const std::uint64_t generation : {0ULL, 1ULL})
      for (const std::uint64_t index : {0ULL, 1ULL, ~0ULL})
        EXPECT_FALSE(orbit.contains(derive_stream(seed, generation, index).get_seed()))
            << seed << ", " << generation << ", " << index;
  }
}

}  // namespace
}  // namespace mox::gp::random_test
