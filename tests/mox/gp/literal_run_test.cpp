// Literal optimisation in a whole run, as a symbolic-regression tool uses it:
// a mean squared error with linear scaling over a table of rows, the rows
// being the contexts and the targets a column of their own, with a share of
// every generation optimised from within the fitness function on all
// threads.

#include <mox/gp/literal_optimiser.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/float_ops.h>
#include <mox/gp/program.h>

#include "example_ops.h"
#include "test_util.h"
#include "tree_checks.h"

namespace mox::gp {
namespace {

using namespace examples;  // NOLINT: the operator sets read best unqualified

// The mean squared error of a + b * prediction with the least-squares a and
// b, as a tool with linear scaling measures it.
double scaled_mse(const tree_t& tree, const std::vector<context>& rows, const std::vector<double>& targets) {
  thread_local std::vector<float> predictions;
  predictions.resize(rows.size());
  tree.evaluate_batch<float, context>(rows, predictions);
  const auto n = static_cast<double>(rows.size());
  double mean_p = 0, mean_y = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    mean_p += predictions[i] / n;
    mean_y += targets[i] / n;
  }
  double covariance = 0, variance = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    covariance += (predictions[i] - mean_p) * (targets[i] - mean_y);
    variance += (predictions[i] - mean_p) * (predictions[i] - mean_p);
  }
  const double b = variance > 0 ? covariance / variance : 0;
  const double a = mean_y - b * mean_p;
  double error = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double r = a + b * predictions[i] - targets[i];
    error += r * r / n;
  }
  return error;
}

struct run_record {
  std::vector<std::vector<unsigned long>> trees;
  std::vector<std::vector<std::uint64_t>> literals;
  // Bits, so that NaNs compare too.
  std::vector<std::uint64_t> fitness;
  std::uint64_t evaluations = 0;
  std::uint64_t optimised = 0;
  std::uint64_t worse = 0;
};

run_record run(std::size_t threads) {
  run_record record;
  test::on_fresh_thread([&] {
    program_fixture fixture(
        77, &float_ops_operators,
        prog_config_t().set_thread_count(threads).set_pop_size(80).set_max_generations(4).set_elite_count(2));
    gp_program& program = *fixture.program;
    std::vector<context> rows;
    std::vector<double> targets;
    for (int i = 0; i < 60; ++i) {
      const double x = -3.0 + 0.1 * i;
      rows.push_back({static_cast<float>(x), 0});
      targets.push_back(0.8 * x * x - std::sin(1.7 * x) + 4.0);
    }
    const auto difference = [&targets](auto prediction, std::size_t row) { return prediction - targets[row]; };
    literal_optimiser optimiser({.iterations = 4, .share = 0.5, .linear_scaling = true});
    std::atomic<std::uint64_t> optimised = 0, worse = 0;
    auto fitness = [&](tree_t& tree, fitness_t& f, std::size_t index) {
      const double before = optimiser.chosen(index) ? scaled_mse(tree, rows, targets) : 0;
      const literal_result result = optimiser.optimise<context>(tree, index, rows, difference);
      f.raw_fitness = scaled_mse(tree, rows, targets);
      f.standardized_fitness = f.raw_fitness;
      f.adjusted_fitness = 1 / (1 + f.raw_fitness);
      if (result.improved) ++optimised;
      // The scaled error is what the solver lowered, up to rounding.
      if (result.improved && f.raw_fitness > before * (1 + 1e-9)) ++worse;
    };
    optimiser.choose(program);
    program.generate_population(0, fitness);
    std::uint64_t evaluations = program.get_current_pop().get_individuals().size();
    while (!program.should_terminate()) {
      breed_by_tournament(program);
      optimiser.choose(program);
      program.evaluate_fitness();
      evaluations += program.get_current_pop().get_individuals().size();
    }
    for (const auto& ind : program.get_current_pop()) {
      record.trees.push_back(operation_ids(ind.tree));
      record.literals.push_back(literal_slots(ind.tree));
      record.fitness.push_back(std::bit_cast<std::uint64_t>(ind.fitness.adjusted_fitness));
    }
    record.evaluations = evaluations + optimiser.evaluations();
    record.optimised = optimised;
    record.worse = worse;
  });
  return record;
}

TEST(literal_run, is_the_same_whatever_the_thread_count) {
  const run_record one = run(1);
  const run_record four = run(4);
  EXPECT_EQ(one.trees, four.trees);
  EXPECT_EQ(one.literals, four.literals);
  EXPECT_EQ(one.fitness, four.fitness);
  EXPECT_EQ(one.evaluations, four.evaluations);
  EXPECT_GT(one.optimised, 20u);
  EXPECT_EQ(one.worse, 0u);
  EXPECT_EQ(four.worse, 0u);
}

}  // namespace
}  // namespace mox::gp
