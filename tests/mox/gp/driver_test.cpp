#include <mox/gp/program.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/generators.h>
#include <mox/gp/selection.h>

#include "example_ops.h"
#include "test_util.h"
#include "tree_checks.h"

namespace mox::gp {
namespace {

using namespace examples;  // NOLINT: operator ids and checks read best unqualified

// A program over the example operators with its own configuration.
struct driver_fixture {
  explicit driver_fixture(prog_config_t config, std::uint64_t seed = 41912) {
    types.register_type<float>();
    program = std::make_unique<gp_program>(types, seed, config);
    program->set_operations(example_operators(types));
    literal_program = program.get();
  }

  type_provider types;
  std::unique_ptr<gp_program> program;
};

// A symbolic-regression fitness over a few fixed cases.
struct regression_fitness {
  std::vector<context> cases;

  regression_fitness() {
    for (int i = 0; i < 20; ++i) {
      const float x = -2.0f + 0.2f * static_cast<float>(i);
      cases.push_back({x, x * x * x + x});
    }
  }

  void operator()(tree_t& tree, fitness_t& fitness, std::size_t) {
    for (auto& c : cases) {
      const float diff = std::abs(c.y - tree.get_evaluation_value<float>(&c));
      if (diff < 1e15) {
        fitness.raw_fitness += diff;
        if (diff < 0.01) ++fitness.hits;
      } else {
        fitness.raw_fitness += 1e15;
      }
    }
    fitness.standardized_fitness = fitness.raw_fitness;
    fitness.adjusted_fitness = 1.0 / (1.0 + fitness.standardized_fitness);
  }
};

void run_generation(gp_program& program) {
  select_tournament_t tournament(3);
  program.create_next_generation(
      tournament, tournament, tournament,
      default_next_pop_creator<select_tournament_t, select_tournament_t, select_tournament_t>);
  program.next_generation();
  program.evaluate_fitness();
}

prog_config_t small_run(std::size_t threads) {
  prog_config_t config;
  config.set_pop_size(60).set_max_generations(3).set_initial_min_tree_size(2).set_initial_max_tree_size(5);
  config.set_thread_count(threads);
  return config;
}

TEST(DriverTest, TerminatesAfterExactlyMaxGenerations) {
  driver_fixture f(small_run(2));
  regression_fitness fitness;
  f.program->generate_population(0, fitness);
  EXPECT_EQ(0u, f.program->get_current_generation());
  for (std::uint64_t generation = 1; generation <= 3; ++generation) {
    EXPECT_FALSE(f.program->should_terminate());
    run_generation(*f.program);
    EXPECT_EQ(generation, f.program->get_current_generation());
  }
  EXPECT_TRUE(f.program->should_terminate());
  for (const auto& ind : f.program->get_current_pop()) EXPECT_TRUE(well_formed(*f.program, ind.tree));

  driver_fixture none(small_run(1).set_max_generations(0));
  EXPECT_TRUE(none.program->should_terminate());
}

TEST(DriverTest, BestIndexesAndIndividuals) {
  driver_fixture f(small_run(1).set_pop_size(4));
  const double table[] = {0.2, 0.9, 0.5, 0.9};
  auto by_index = [&](tree_t&, fitness_t& fitness, std::size_t index) { fitness.adjusted_fitness = table[index]; };
  f.program->generate_population(0, by_index);
  const auto best = f.program->get_best_indexes<3>();
  EXPECT_TRUE((best[0] == 1 && best[1] == 3) || (best[0] == 3 && best[1] == 1));
  EXPECT_EQ(2u, best[2]);
  const auto individuals = f.program->get_best_individuals<2>();
  EXPECT_EQ(0.9, individuals[0].get().fitness.adjusted_fitness);
  EXPECT_EQ(&f.program->get_current_pop().get_individuals()[best[0]], &individuals[0].get());
}

TEST(DriverTest, StatisticsDescribeTheEvaluatedPopulation) {
  driver_fixture f(small_run(3));
  regression_fitness fitness;
  f.program->generate_population(0, fitness);
  const auto check = [&] {
    auto& stats = f.program->get_population_stats();
    double sum = 0, best = 0, worst = 1;
    for (const auto& ind : f.program->get_current_pop()) {
      sum += ind.fitness.adjusted_fitness;
      best = std::max(best, ind.fitness.adjusted_fitness);
      worst = std::min(worst, ind.fitness.adjusted_fitness);
    }
    EXPECT_EQ(sum, stats.overall_fitness.load());
    EXPECT_NEAR(stats.overall_fitness.load(), stats.average_fitness.load() * 60, 1e-12);
    EXPECT_EQ(best, stats.best_fitness.load());
    EXPECT_EQ(worst, stats.worst_fitness.load());
  };
  check();

  const double before = f.program->get_population_stats().overall_fitness.load();
  select_tournament_t tournament(3);
  f.program->create_next_generation(
      tournament, tournament, tournament,
      default_next_pop_creator<select_tournament_t, select_tournament_t, select_tournament_t>);
  f.program->next_generation();
  EXPECT_EQ(before, f.program->get_population_stats().overall_fitness.load());
  f.program->evaluate_fitness();
  check();
}

TEST(DriverTest, EveryIndividualIsEvaluatedOncePerEvaluation) {
  struct {
    std::size_t threads;
    std::size_t population;
    std::size_t evaluation_size;
  } cases[] = {{1, 50, 4}, {2, 50, 4}, {8, 50, 4}, {8, 3, 4}, {2, 7, 7}, {8, 101, 1}, {4, 20, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.population << " individuals, slices of "
                                    << c.evaluation_size);
    driver_fixture f(small_run(c.threads).set_pop_size(c.population).set_evaluation_size(c.evaluation_size));
    std::vector<std::atomic<int>> calls(c.population);
    auto count = [&](tree_t&, fitness_t& fitness, std::size_t index) {
      calls[index].fetch_add(1);
      fitness.adjusted_fitness = 0.5;
    };
    f.program->generate_population(0, count);
    for (int evaluation = 1; evaluation <= 4; ++evaluation) {
      for (std::size_t i = 0; i < c.population; ++i) ASSERT_EQ(evaluation, calls[i].load()) << "individual " << i;
      f.program->evaluate_fitness();
    }
  }
}

// Runs three generations on a fresh thread, whose random engine then starts
// from the program seed, and returns every tree and fitness.
struct snapshot {
  std::vector<std::vector<unsigned long>> trees;
  std::vector<std::vector<std::uint64_t>> literals;
  std::vector<double> fitness;
  double overall = 0;
};

snapshot run_with(std::size_t threads) {
  snapshot result;
  test::on_fresh_thread([&] {
    driver_fixture f(small_run(threads).set_pop_size(120));
    regression_fitness fitness;
    f.program->generate_population(0, fitness);
    while (!f.program->should_terminate()) run_generation(*f.program);
    for (const auto& ind : f.program->get_current_pop()) {
      result.trees.push_back(operation_ids(ind.tree));
      result.literals.push_back(literal_slots(ind.tree));
      result.fitness.push_back(ind.fitness.adjusted_fitness);
    }
    result.overall = f.program->get_population_stats().overall_fitness.load();
  });
  return result;
}

TEST(DriverTest, RunsAreTheSameWhateverTheThreadCount) {
  const snapshot one = run_with(1);
  const snapshot eight = run_with(8);
  EXPECT_EQ(one.trees, eight.trees);
  EXPECT_EQ(one.literals, eight.literals);
  EXPECT_EQ(one.fitness, eight.fitness);
  EXPECT_EQ(one.overall, eight.overall);
  EXPECT_EQ(120u, one.trees.size());
}

TEST(DriverTest, GeneratingAgainStartsAFreshRunWithTheNewFunction) {
  driver_fixture f(small_run(4));
  regression_fitness fitness;
  f.program->generate_population(0, fitness);
  run_generation(*f.program);
  auto constant = [](tree_t&, fitness_t& fit, std::size_t) { fit.adjusted_fitness = 0.25; };
  f.program->generate_population(0, constant);
  EXPECT_EQ(0u, f.program->get_current_generation());
  EXPECT_EQ(0.25 * 60, f.program->get_population_stats().overall_fitness.load());
  run_generation(*f.program);
  EXPECT_EQ(0.25, f.program->get_population_stats().best_fitness.load());
}

TEST(DriverTest, DestroyingEndsWorkersInEveryState) {
  { driver_fixture idle(small_run(8)); }
  {
    driver_fixture started(small_run(8));
    regression_fitness fitness;
    started.program->generate_population(0, fitness);
  }
  {
    driver_fixture running(small_run(8));
    regression_fitness fitness;
    running.program->generate_population(0, fitness);
    run_generation(*running.program);
  }
}

TEST(DriverTest, ZeroThreadsIsRefused) {
  type_provider types;
  prog_config_t config;
  config.threads = 0;
  try {
    gp_program refused(types, 1, config);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Barrier thread count cannot be 0", e.what());
  }
}

TEST(DriverTest, InstallingTheJobIsLogged) {
  struct {
    std::size_t threads;
    const char* message;
  } cases[] = {{1, "[INFO] Starting with single thread variant!\n"},
               {3, "[INFO] Starting thread execution service!\n"}};
  for (const auto& c : cases) {
    driver_fixture f(small_run(c.threads));
    auto constant = [](tree_t&, fitness_t& fit, std::size_t) { fit.adjusted_fitness = 0.5; };
    EXPECT_EQ(c.message, test::capture_log([&] { f.program->generate_population(0, constant); }));
  }
}

TEST(DriverDeathTest, EvaluatingBeforeGeneratingIsReported) {
  driver_fixture f(small_run(1));
  EXPECT_REPORT_EXIT(f.program->evaluate_fitness(), "generate_population must run before evaluate_fitness!");
}

}  // namespace
}  // namespace mox::gp
