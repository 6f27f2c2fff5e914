/*
 * Checks the values a run configuration starts with and how its setters change them. One helper
 * compares the fields that every constructor must fill alike, and the constructor test calls it
 * after each form of construction. Strategies are compared by address, because a configuration
 * refers to a strategy object and the tests must tell the library's global ones from a client's.
 * No program is built or run here.
 */
#include <mox/gp/config.h>

#include <thread>

#include <gtest/gtest.h>

#include <mox/gp/generators.h>
#include <mox/gp/transformers.h>

namespace mox::gp::config_test {
namespace {

// Leaves out pop_initializer, which two of the constructors under test replace; callers check it
// themselves.
void expect_defaults_except_size(const prog_config_t& config, std::size_t size) {
  EXPECT_EQ(size, config.population_size);
  EXPECT_EQ(50u, config.max_generations);
  EXPECT_EQ(3u, config.initial_min_tree_size);
  EXPECT_EQ(10u, config.initial_max_tree_size);
  // Exact equality holds because both sides are the double nearest 0.8; a value that had passed
  // through float would differ.
  EXPECT_EQ(0.8, config.crossover_chance);
  EXPECT_EQ(0.1, config.mutation_chance);
  EXPECT_EQ(0u, config.elites);
  EXPECT_TRUE(config.try_mutation_on_crossover_failure);
  EXPECT_EQ(&s_mutator, &config.mutator.get());
  EXPECT_EQ(&s_crossover, &config.crossover.get());
  EXPECT_EQ(std::thread::hardware_concurrency(), config.threads);
  EXPECT_EQ(4u, config.evaluation_size);
}

TEST(ConfigTest, ConstructorsFillDefaults) {
  // Declared first so that it outlives the configurations that refer to it.
  full_initializer_t full;
  const prog_config_t plain;
  expect_defaults_except_size(plain, 500);
  EXPECT_EQ(static_cast<population_initializer_t*>(&s_init), &plain.pop_initializer.get());

  const prog_config_t sized(42);
  expect_defaults_except_size(sized, 42);

  // The explicit template argument makes a reference to the base class; plain std::ref(full) would
  // give a reference_wrapper of the derived type.
  const prog_config_t with_initializer(std::ref<population_initializer_t>(full));
  expect_defaults_except_size(with_initializer, 500);
  EXPECT_EQ(&full, &with_initializer.pop_initializer.get());

  const prog_config_t both(7, std::ref<population_initializer_t>(full));
  expect_defaults_except_size(both, 7);
  EXPECT_EQ(&full, &both.pop_initializer.get());
}

TEST(ConfigTest, SettersChainAndLeaveTheRest) {
  crossover_t crossover;
  mutation_t mutation;
  prog_config_t config;
  config.set_initial_min_tree_size(2).set_initial_max_tree_size(6).set_elite_count(3).set_crossover(crossover);
  EXPECT_EQ(2u, config.initial_min_tree_size);
  EXPECT_EQ(6u, config.initial_max_tree_size);
  EXPECT_EQ(3u, config.elites);
  EXPECT_EQ(&crossover, &config.crossover.get());
  // Fields not yet set must still hold their defaults, the mutator included until the second chain
  // replaces it.
  EXPECT_EQ(500u, config.population_size);
  EXPECT_EQ(&s_mutator, &config.mutator.get());
  config.set_pop_size(9).set_max_generations(2).set_crossover_chance(0.5).set_mutation_chance(0.25);
  config.set_try_mutation_on_crossover_failure(false).set_mutation(mutation).set_evaluation_size(8);
  EXPECT_EQ(9u, config.population_size);
  EXPECT_EQ(2u, config.max_generations);
  EXPECT_EQ(0.5, config.crossover_chance);
  EXPECT_EQ(0.25, config.mutation_chance);
  EXPECT_FALSE(config.try_mutation_on_crossover_failure);
  EXPECT_EQ(&mutation, &config.mutator.get());
  EXPECT_EQ(8u, config.evaluation_size);
}

TEST(ConfigTest, ThreadCountZeroIsTheHardware) {
  prog_config_t config;
  // Setting 1 first moves the field off its default, which already equals the hardware count;
  // otherwise a setter that ignored 0 would pass unnoticed.
  EXPECT_EQ(1u, config.set_thread_count(1).threads);
  EXPECT_EQ(std::thread::hardware_concurrency(), config.set_thread_count(0).threads);
  EXPECT_EQ(hardware_threads(), config.threads);
}

TEST(ConfigTest, DefaultStrategiesUseTheGlobalGrowGenerator) {
  // Reads the shared globals themselves, so a test in the same process that altered them would
  // break these expectations.
  EXPECT_EQ(&grow_generator, &s_mutator.config.generator.get());
  EXPECT_EQ(3u, s_mutator.config.replacement_min_depth);
  EXPECT_EQ(7u, s_mutator.config.replacement_max_depth);
  EXPECT_EQ(5u, s_crossover.config.max_crossover_tries);
  EXPECT_FALSE(s_crossover.config.should_crossover_try_forward);
  EXPECT_FALSE(s_crossover.config.avoid_terminals);
}

}  // namespace
}  // namespace mox::gp::config_test
